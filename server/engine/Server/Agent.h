#pragma once
// Agent: runs remotes for client sessions on its event loop.

#include "Server/AgentInterfaces.h"

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class Agent : public IAgentClient {
public:
    explicit Agent(Server& server);
    ~Agent() override;
    void start();
    void stop();

    void load(const AgentTarget& target) override;
    void unload(const AgentTarget& target) override;
    void action(const AgentTarget& target, const Action& action) override;
    void state(const AgentTarget& target) override;
    void update(const AgentTarget& target, const Layout& layout) override;
    void stopSession(const AgentTarget& target) override;
    void stopRemote(const std::string& remoteId) override;
    void stopAll() override;

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
