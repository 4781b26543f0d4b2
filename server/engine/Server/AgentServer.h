#pragma once
// AgentServer: the service side of the agent link; forwards requests to a linked tray process.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class AgentServer {
public:
    explicit AgentServer(Server& server);
    ~AgentServer();
    void start();
    void stop();

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
