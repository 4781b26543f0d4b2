#include "Interface/HTTP/HTTPInterface.h"

#include "Config/EngineConfig2.h"
#include "Interface/TransportHost.h"

namespace Quenlor {

HTTPInterface::HTTPInterface(TransportHost& host) : Interface(host) {}

HTTPInterface::~HTTPInterface() = default;

bool HTTPInterface::start() {
    if (!_host.config().getBool("interfaces.http.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    // Said plainly at run time (and shown in the status report) until the transport is built.
    setState(InterfaceState::NotSupported, "the http interface is not part of this build yet");
    return false;
}

void HTTPInterface::stop() {}

} // namespace Quenlor
