#pragma once
// HTTPInterface: the HTTP server for the web manager and the browser client.

#include "Interface/Interface.h"

namespace Quenlor {

class HTTPInterface : public Interface {
public:
    explicit HTTPInterface(TransportHost& host);
    ~HTTPInterface() override;
    bool start() override;
    void stop() override;
    void disconnect(const ConnectionId&) override {}
    void send(const ConnectionId&, const Envelope&) override {}
};

} // namespace Quenlor
