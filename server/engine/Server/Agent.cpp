#include "Server/Agent.h"

namespace Quenlor {

Agent::Agent(Server& server) : _server(server), _logger(Poco::Logger::get("Agent")) {}

Agent::~Agent() = default;

void Agent::start() {}

void Agent::stop() {}

// No instances exist yet: sessions end and remotes stop without anything to release.
void Agent::load(const AgentTarget&) {}

void Agent::unload(const AgentTarget&) {}

void Agent::action(const AgentTarget&, const Action&) {}

void Agent::state(const AgentTarget&) {}

void Agent::update(const AgentTarget&, const Layout&) {}

void Agent::stopSession(const AgentTarget&) {}

void Agent::stopRemote(const std::string&) {}

void Agent::stopAll() {}

} // namespace Quenlor
