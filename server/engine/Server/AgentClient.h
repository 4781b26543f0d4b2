#pragma once
// AgentClient: the tray side of the agent link to a running service.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class AgentClient {
public:
    explicit AgentClient(Server& server);
    ~AgentClient();
    void start();
    void stop();
    // True while linked to a running service, which then owns the transports.
    bool connected() const { return false; }

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
