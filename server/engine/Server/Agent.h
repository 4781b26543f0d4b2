#pragma once
// Agent: runs remotes for client sessions on its event loop.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class Agent {
public:
    explicit Agent(Server& server);
    ~Agent();
    void start();
    void stop();

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
