#pragma once
// The agent's addressing and its two interfaces: IAgentClient takes session requests (the local Agent,
// or the agent link while a tray process serves the service), IAgentServer delivers the packets the
// agent produces to client connections (the Manager, or the agent link in a linked tray process).

#include "Protocol/ConnectionId.h"
#include "Protocol/Packet.h"

#include <string>

namespace Quenlor {

struct AgentTarget {
    ConnectionId session;   // the client connection; the null UUID means no connection
    std::string remote;     // remote id
    std::string user;       // user name the connection authenticated with, empty when none
};

class IAgentClient {
public:
    virtual ~IAgentClient();
    virtual void load(const AgentTarget& target) = 0;
    virtual void unload(const AgentTarget& target) = 0;
    virtual void action(const AgentTarget& target, const Action& action) = 0;
    virtual void state(const AgentTarget& target) = 0;
    virtual void update(const AgentTarget& target, const Layout& layout) = 0;
    virtual void stopSession(const AgentTarget& target) = 0;
    virtual void stopRemote(const std::string& remoteId) = 0;
    virtual void stopAll() = 0;
};

class IAgentServer {
public:
    virtual ~IAgentServer();
    virtual void send(const ConnectionId& session, const Packet& packet) = 0;
};

} // namespace Quenlor
