#include "Server/Agent.h"

namespace Quenlor {

Agent::Agent(Server& server) : _server(server), _logger(Poco::Logger::get("Agent")) {}

Agent::~Agent() = default;

void Agent::start() {}

void Agent::stop() {}

} // namespace Quenlor
