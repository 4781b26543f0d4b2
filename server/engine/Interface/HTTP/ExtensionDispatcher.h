#pragma once
// ExtensionDispatcher: carries web extension requests to running remotes.

#include <Poco/Mutex.h>

namespace Quenlor {

class ExtensionDispatcher {
public:
    ExtensionDispatcher();
    ~ExtensionDispatcher();
    // Accept requests.
    void open();
    // Wake every waiting request and empty the pending table.
    void close();
    bool isOpen() const;

private:
    mutable Poco::FastMutex _mutex;
    bool _open = false;
};

} // namespace Quenlor
