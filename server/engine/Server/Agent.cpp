#include "Server/Agent.h"

#include "Scripting/EventLoop.h"

namespace Quenlor {

Agent::Agent(Server& server) : _server(server), _logger(Poco::Logger::get("Agent")) {}

Agent::~Agent() = default;

void Agent::start() {}

void Agent::stop() {}

void Agent::load(const AgentTarget&) {}

void Agent::unload(const AgentTarget&) {}

void Agent::action(const AgentTarget&, const Action&) {}

void Agent::state(const AgentTarget&) {}

void Agent::update(const AgentTarget&, const Layout&) {}

void Agent::stopSession(const AgentTarget&) {}

void Agent::stopRemote(const std::string&) {}

void Agent::stopAll() {}

void Agent::fire(const std::shared_ptr<Callback>&, const std::shared_ptr<CallbackArgs>&) {}

void Agent::cancel(const std::shared_ptr<Callback>&) {}

void Agent::describeInstances(Json::Value& report) { report["instances"] = Json::Value(Json::arrayValue); }

std::size_t Agent::instanceCount() { return 0; }

} // namespace Quenlor
