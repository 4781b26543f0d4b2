#include "Interface/HTTP/ExtensionDispatcher.h"

namespace Quenlor {

ExtensionDispatcher::ExtensionDispatcher() = default;

ExtensionDispatcher::~ExtensionDispatcher() { close(); }

void ExtensionDispatcher::open() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _open = true;
}

void ExtensionDispatcher::close() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _open = false;
}

bool ExtensionDispatcher::isOpen() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _open;
}

} // namespace Quenlor
