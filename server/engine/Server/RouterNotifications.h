/*
 * Request notifications that the router's worker tells apart by their dynamic type. Load, state
 * and unload carry only an AgentTarget, action also carries an Action, and the stop notification
 * carries nothing.
 */
#pragma once
// The request notifications sessions queue on the router, one per IAgentClient call.

#include "Core/AgentInterfaces.h"

#include <Poco/Notification.h>

namespace Quenlor {

// Keeps its own copy of the target, so the request stays valid after the caller's object is gone.
class AgentRequestNotification : public Poco::Notification {
public:
    explicit AgentRequestNotification(const AgentTarget& target) : _target(target) {}
    const AgentTarget& target() const { return _target; }

private:
    AgentTarget _target;
};

class AgentLoadNotification : public AgentRequestNotification {
public:
    using AgentRequestNotification::AgentRequestNotification;
};

class AgentStateNotification : public AgentRequestNotification {
public:
    using AgentRequestNotification::AgentRequestNotification;
};

class AgentUnloadNotification : public AgentRequestNotification {
public:
    using AgentRequestNotification::AgentRequestNotification;
};

class AgentActionNotification : public AgentRequestNotification {
public:
    AgentActionNotification(const AgentTarget& target, const Action& action) : AgentRequestNotification(target), _action(action) {}
    const Action& action() const { return _action; }

private:
    Action _action;
};

// Ends the router's worker.
class RouterStopNotification : public Poco::Notification {};

} // namespace Quenlor
