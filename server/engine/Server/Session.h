#pragma once
// Session: one client Source's remote requests (load, unload, state, action) on a connection.

#include "Protocol/Packet.h"

#include <Poco/Logger.h>

#include <optional>

namespace Quenlor {

class Server;
class Connection;

class Session {
public:
    Session(Server& server, Connection& connection);
    // The answer to a remote request, or nothing.
    std::optional<Packet> handle(const Packet& p);

private:
    Server& _server;
    Connection& _connection;
    Poco::Logger& _logger;
};

} // namespace Quenlor
