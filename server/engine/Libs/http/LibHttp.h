#pragma once
// The http library's state in one instance: the client sessions its requests are using, so that the
// end of the instance aborts them instead of waiting for their time-outs.

#include "Libs/Libs.h"

#include <mutex>
#include <set>

namespace Poco::Net {
class HTTPSession;
}

namespace Quenlor {

class LibHttp : public LibObject {
public:
    explicit LibHttp(LibHost* host);
    ~LibHttp() override;

    // Registers a session for the time a request uses it; false once the instance is ending (the
    // request then fails at once).
    bool track(Poco::Net::HTTPSession* session);
    void untrack(Poco::Net::HTTPSession* session);
    // Aborts every registered session and refuses new ones.
    void abortAll();

private:
    std::mutex _mutex;
    std::set<Poco::Net::HTTPSession*> _sessions;
    bool _closing = false;
};

} // namespace Quenlor
