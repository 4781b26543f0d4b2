#include "Interface/HTTP/HTTPInterface.h"

#include "Config/EngineConfig2.h"
#include "Server/Server.h"

namespace Quenlor {

HTTPInterface::HTTPInterface(Server& owner) : Interface(owner) {}

HTTPInterface::~HTTPInterface() = default;

bool HTTPInterface::start() {
    if (!_owner.config().getBool("interfaces.http.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    // Said plainly at run time (and shown in the status report) until the transport is built.
    setState(InterfaceState::NotSupported, "the http interface is not part of this build yet");
    return false;
}

void HTTPInterface::stop() {}

} // namespace Quenlor
