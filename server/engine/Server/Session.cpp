#include "Server/Session.h"

#include "Server/Connection.h"

namespace Quenlor {

Session::Session(Server& server, Connection& connection)
    : _server(server), _connection(connection), _logger(Poco::Logger::get("Session")) {}

std::optional<Packet> Session::handle(const Packet& p) {
    // Remote requests are not executed yet: the agent that runs remotes is still to come.
    _logger.warning("%s: remote request (%d) not served: remotes cannot run yet", _connection.name(),
                    static_cast<int>(p.action.get()));
    return std::nullopt;
}

} // namespace Quenlor
