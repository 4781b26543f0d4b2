#pragma once
// Session: one client Source's remote requests on a connection. Load, state and unload are answered
// at once; the work is queued for the agent on the router; actions are never answered.

#include "Core/AgentInterfaces.h"
#include "Protocol/Packet.h"

#include <Poco/Logger.h>

#include <optional>

namespace Quenlor {

class Server;
class Connection;

class Session {
public:
    Session(Server& server, Connection& connection);
    // The answer to a remote request, or nothing. Throws for a request it cannot take.
    std::optional<Packet> handle(const Packet& p);

private:
    AgentTarget target(const Packet& p) const;
    Packet load(const Packet& p);
    Packet state(const Packet& p);
    Packet unload(const Packet& p);
    void action(const Packet& p);

    Server& _server;
    Connection& _connection;
    Poco::Logger& _logger;
};

} // namespace Quenlor
