#pragma once
// Handles of script functions that a library calls later, through the agent, on the instance's thread.

#include <Poco/UUID.h>

#include <memory>
#include <string>

struct lua_State;

namespace Quenlor {

class LibContext;
class Callback;

// Base of the argument objects a library hands over when a callback fires.
class CallbackArgs {
public:
    virtual ~CallbackArgs();
};

// Runs callbacks on their instance's thread (the agent). Library threads call it; never Lua.
class CallbackRunner {
public:
    virtual ~CallbackRunner();
    // Runs the callback with args on its instance's event loop.
    virtual void fire(const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args) = 0;
    // Releases the callback on its instance's event loop.
    virtual void cancel(const std::shared_ptr<Callback>& callback) = 0;
};

class Callback {
public:
    Callback(CallbackRunner* runner, const Poco::UUID& instanceId);
    virtual ~Callback();

    CallbackRunner* runner() const { return _runner; }
    const Poco::UUID& instanceId() const { return _instanceId; }

private:
    CallbackRunner* _runner;
    Poco::UUID _instanceId;
};

class LuaCallback : public Callback {
public:
    // Pushes the arguments of one call and returns how many; recovers its own CallbackArgs type with
    // dynamic_cast and pushes nothing for any other.
    using ArgumentPusher = int (*)(lua_State* L, const CallbackArgs& args);

    // Takes over reference, a registry reference (luaL_ref) to the function. The call stack of L is
    // recorded now, so a failure when the callback fires can say where it was made.
    LuaCallback(lua_State* L, int reference, ArgumentPusher pusher, const LibContext& context);
    ~LuaCallback() override;

    // Pops the value on top of the stack into the registry and wraps it.
    static std::shared_ptr<LuaCallback> fromTop(lua_State* L, ArgumentPusher pusher, const LibContext& context);

    int reference() const { return _reference; }
    ArgumentPusher pusher() const { return _pusher; }
    const std::string& stack() const { return _stack; }

    // Pushes the referenced function (nil once released).
    void pushFunction(lua_State* L) const;
    // Pushes the arguments of one call from args; 0 without pusher or args.
    int pushArguments(lua_State* L, const CallbackArgs* args) const;
    // Drops the registry reference; only on the thread that runs L. Later calls do nothing.
    void release(lua_State* L);

    // One line per level of the current call stack: the function's name (or "<unknown>"), its source and line.
    static std::string stackText(lua_State* L);

private:
    int _reference;
    ArgumentPusher _pusher;
    std::string _stack;
};

} // namespace Quenlor
