#pragma once
// Instance: a running remote. The agent never calls one directly: every call is a handler on the
// agent's event loop, so instance code only ever runs on the event-loop thread.

#include "Core/AgentInterfaces.h"

#include <memory>

namespace Quenlor {

class Callback;
class CallbackArgs;

class Instance {
public:
    virtual ~Instance();
    virtual void create(const AgentTarget& target) = 0;
    virtual void focus(const AgentTarget& target) = 0;
    virtual void blur(const AgentTarget& target) = 0;
    virtual void destroy(const AgentTarget& target) = 0;
    virtual void run(const AgentTarget& target, const Action& action) = 0;
    virtual void fire(const AgentTarget& target, const std::shared_ptr<Callback>& callback,
                      const std::shared_ptr<CallbackArgs>& args) = 0;
    virtual void cancel(const AgentTarget& target, const std::shared_ptr<Callback>& callback) = 0;
    virtual void hook() {}
};

// A remote without a script: every operation does nothing.
class CoreInstance : public Instance {
public:
    void create(const AgentTarget&) override {}
    void focus(const AgentTarget&) override {}
    void blur(const AgentTarget&) override {}
    void destroy(const AgentTarget&) override {}
    void run(const AgentTarget&, const Action&) override {}
    void fire(const AgentTarget&, const std::shared_ptr<Callback>&, const std::shared_ptr<CallbackArgs>&) override {}
    void cancel(const AgentTarget&, const std::shared_ptr<Callback>&) override {}
};

} // namespace Quenlor
