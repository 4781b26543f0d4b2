#include "Libs/http/LibHttp.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPSession.h>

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
    for (Poco::Net::HTTPSession* session : _sessions) {
        try {
            session->abort();
        } catch (const Poco::Exception&) {
            // already closed
        }
    }
}

} // namespace Quenlor
