#include "Server/AgentClient.h"

namespace Quenlor {

AgentClient::AgentClient(Server& server) : _server(server), _logger(Poco::Logger::get("AgentClient")) {}

AgentClient::~AgentClient() = default;

void AgentClient::start() {}

void AgentClient::stop() {}

} // namespace Quenlor
