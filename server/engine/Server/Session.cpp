/*
 * Turns one connection's remote request packets into router notifications for the agent, plus
 * answers sent at once. handle dispatches on the action byte. Load, state and unload each require
 * an id, post their notification and return an answer right away. Run posts one or more action
 * notifications and returns nothing. Every notification's target carries the connection's id and
 * user with the packet's remote id.
 */
#include "Server/Session.h"

#include "Core/RemoteIds.h"
#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Server/Connection.h"
#include "Server/Router.h"
#include "Server/RouterNotifications.h"
#include "Server/Server.h"

namespace Quenlor {

Session::Session(Server& server, Connection& connection)
    : _server(server), _connection(connection), _logger(Poco::Logger::get("Session")) {}

namespace {

// The answer to a state or unload request: Action and Response State, and the remote's id.
Packet stateAnswer(const std::string& id) {
    Packet a;
    a.action.set(toByte(ActionCode::State));
    a.response.set(toByte(ActionCode::State));
    a.id.set(id);
    return a;
}

} // namespace

AgentTarget Session::target(const Packet& p) const {
    return AgentTarget{_connection.id(), p.id.get(), _connection.user()};
}

std::optional<Packet> Session::handle(const Packet& p) {
    switch (p.action.get()) {
    case toByte(ActionCode::Load): return load(p);
    case toByte(ActionCode::Unload): return unload(p);
    case toByte(ActionCode::State): return state(p);
    case toByte(ActionCode::Run): action(p); return std::nullopt;
    default:
        _logger.error("%s: unexpected request", _connection.name());
        // Any other action byte is logged, then thrown to the caller as an exception.
        throw Poco::Exception("Unexpected session request");
    }
}

Packet Session::load(const Packet& p) {
    if (!p.id.has()) throw Poco::Exception("Expected load request ID");
    _logger.information("%s: loading (%s)", _connection.name(), p.id.get());
    Packet a;
    a.action.set(toByte(ActionCode::Load));
    a.response.set(toByte(ActionCode::Load));
    a.id.set(p.id.get());
    const int32_t h = _server.registry().layoutHash(p.id.get());
    // The layout is sent only when the client gave no hash or a different one; a client holding
    // hash 42 while the registry's is also 42 gets an answer without a layout.
    if (!p.layout.has() || !p.layout.get().hash.has() || p.layout.get().hash.get() != h)
        a.layout.set(_server.registry().layout(p.id.get()));
    // The answer goes back before the agent has loaded anything; loading happens when the router
    // delivers this notification.
    _server.router().post(new AgentLoadNotification(target(p)));
    return a;
}

Packet Session::state(const Packet& p) {
    if (!p.id.has()) throw Poco::Exception("Expected state request ID");
    _logger.information("%s: updating (%s)", _connection.name(), p.id.get());
    _server.router().post(new AgentStateNotification(target(p)));
    return stateAnswer(p.id.get());
}

Packet Session::unload(const Packet& p) {
    if (!p.id.has()) throw Poco::Exception("Expected unload request ID");
    _logger.information("%s: unloading (%s)", _connection.name(), p.id.get());
    _server.router().post(new AgentUnloadNotification(target(p)));
    // Clients expect the state answer's codes here.
    return stateAnswer(p.id.get());
}

void Session::action(const Packet& p) {
    const AgentTarget t = target(p);
    const std::string& id = p.id.get();
    // A run packet carries one action. Otherwise each layout control with an onAction posts its
    // own notification, in layout order, and a packet with neither posts nothing.
    if (p.run.has()) {
        // The built-in input remotes stream actions: no log line for each.
        if (id != CORE_INPUT_REMOTE && id != BASIC_INPUT_REMOTE && _logger.trace())
            _logger.trace("%s: action (%s)", _connection.name(), id);
        _server.router().post(new AgentActionNotification(t, p.run.get()));
        return;
    }
    if (p.layout.has() && p.layout.get().controls.has()) {
        for (const auto& control : p.layout.get().controls.get()) {
            if (!control.onAction.has()) continue;
            if (_logger.trace()) _logger.trace("%s: legacy action (%s)", _connection.name(), id);
            _server.router().post(new AgentActionNotification(t, control.onAction.get()));
        }
    }
}

} // namespace Quenlor
