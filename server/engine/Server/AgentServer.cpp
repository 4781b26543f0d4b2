#include "Server/AgentServer.h"

namespace Quenlor {

AgentServer::AgentServer(Server& server) : _server(server), _logger(Poco::Logger::get("AgentServer")) {}

AgentServer::~AgentServer() = default;

void AgentServer::start() {}

void AgentServer::stop() {}

} // namespace Quenlor
