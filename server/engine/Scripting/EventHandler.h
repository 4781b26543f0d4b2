/*
 * Each handler binds one shared Instance, a copy of the AgentTarget and any operation arguments
 * when it is built. The event loop later calls run, which forwards them to the matching Instance
 * method through instance(). Because the instance is held by shared pointer, it stays alive while
 * the handler waits in the queue, even if every other holder drops it meanwhile.
 */
#pragma once
// EventHandler: one call of an Instance operation, queued on the agent's event loop.

#include "Scripting/Instance.h"

#include <memory>

namespace Quenlor {

class EventHandler {
public:
    EventHandler(std::shared_ptr<Instance> instance, const AgentTarget& target);
    virtual ~EventHandler();
    // Throws Poco::NullPointerException when there is no instance.
    virtual void run() = 0;

protected:
    Instance& instance() const;
    // Shared with whoever created the handler; it may be null, and only instance() checks for
    // that.
    std::shared_ptr<Instance> _instance;
    AgentTarget _target;
};

// Inherits the base constructor: create, focus, blur and destroy need only the instance and the
// target.
class AgentCreateHandler : public EventHandler {
public:
    using EventHandler::EventHandler;
    void run() override { instance().create(_target); }
};

class AgentFocusHandler : public EventHandler {
public:
    using EventHandler::EventHandler;
    void run() override { instance().focus(_target); }
};

class AgentBlurHandler : public EventHandler {
public:
    using EventHandler::EventHandler;
    void run() override { instance().blur(_target); }
};

class AgentDestroyHandler : public EventHandler {
public:
    using EventHandler::EventHandler;
    void run() override { instance().destroy(_target); }
};

class AgentRunHandler : public EventHandler {
public:
    // The action is taken by value and moved in, so the handler owns its own copy.
    AgentRunHandler(std::shared_ptr<Instance> instance, const AgentTarget& target, Action action)
        : EventHandler(std::move(instance), target), _action(std::move(action)) {}
    void run() override { instance().run(_target, _action); }

private:
    Action _action;
};

class AgentFireHandler : public EventHandler {
public:
    // Callback and arguments are shared, not copied: run hands the same pointers to
    // Instance::fire.
    AgentFireHandler(std::shared_ptr<Instance> instance, const AgentTarget& target, std::shared_ptr<Callback> callback,
                     std::shared_ptr<CallbackArgs> args)
        : EventHandler(std::move(instance), target), _callback(std::move(callback)), _args(std::move(args)) {}
    void run() override { instance().fire(_target, _callback, _args); }

private:
    std::shared_ptr<Callback> _callback;
    std::shared_ptr<CallbackArgs> _args;
};

class AgentCancelHandler : public EventHandler {
public:
    AgentCancelHandler(std::shared_ptr<Instance> instance, const AgentTarget& target, std::shared_ptr<Callback> callback)
        : EventHandler(std::move(instance), target), _callback(std::move(callback)) {}
    void run() override { instance().cancel(_target, _callback); }

private:
    std::shared_ptr<Callback> _callback;
};

} // namespace Quenlor
