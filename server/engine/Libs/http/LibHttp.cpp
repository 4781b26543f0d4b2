#include "Libs/http/LibHttp.h"

#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/SocketDefs.h>
#include <Poco/Net/SocketImpl.h>

namespace Quenlor {

LibHttp::LibHttp(LibHost* host) : LibObject(host) {}

LibHttp::~LibHttp() = default;

bool LibHttp::track(Poco::Net::HTTPSession* session) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_closing) return false;
    _sessions.insert(session);
    return true;
}

void LibHttp::untrack(Poco::Net::HTTPSession* session) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sessions.erase(session);
}

void LibHttp::abortAll() {
    // Under the lock: a session leaves the set before it is destroyed, so none is aborted after that.
    std::lock_guard<std::mutex> lock(_mutex);
    _closing = true;
    // Each socket is shut down, not closed: the request's own thread may be inside a receive on it,
    // and a descriptor closed under it could be handed to another socket meanwhile. The shutdown ends
    // the receive at once; the request's thread then fails and closes its socket itself. The
    // encryption layer is left alone for the same reason (it is not to be used from two threads).
    for (Poco::Net::HTTPSession* session : _sessions) {
        const poco_socket_t fd = session->socket().impl()->sockfd();
        if (fd != POCO_INVALID_SOCKET) ::shutdown(fd, 2);   // both directions
    }
}

} // namespace Quenlor
