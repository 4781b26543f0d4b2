/*
 * Holds both factories' createInstance and LuaInstance, which keeps one Lua state per instance.
 * create finds the remote, builds a fresh state and library context, prepares the environment,
 * runs the script, then calls events.preload and events.create. Later operations call functions
 * from the state's events or actions tables. Script errors are logged, never thrown, and the stack
 * is emptied after each call. destroy runs events.destroy and closes the state; after that, the
 * other operations find no state and return without calling the script.
 */
#include "Scripting/LuaInstance.h"

#include "Core/RemoteIds.h"
#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/LuaValues.h"
#include "Libs/RemoteAccess.h"
#include "Scripting/Factory.h"
#include "Scripting/ScriptEnvironment.h"
#include "Scripting/ScriptHost.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <lua.hpp>

namespace Quenlor {

std::shared_ptr<Instance> CoreFactory::createInstance(ScriptHost&, const Poco::UUID&, const std::string&) {
    return std::make_shared<CoreInstance>();
}

std::shared_ptr<Instance> LuaFactory::createInstance(ScriptHost& host, const Poco::UUID& instanceId, const std::string& remoteId) {
    return std::make_shared<LuaInstance>(host, instanceId, remoteId, _scriptPath);
}

LuaInstance::LuaInstance(ScriptHost& host, const Poco::UUID& instanceId, const std::string& remoteId, const std::string& scriptPath)
    : _host(host),
      _logger(Poco::Logger::get("LuaInstance")),
      _instanceId(instanceId),
      _remoteId(remoteId),
      _scriptPath(scriptPath),
      _trace(remoteId != CORE_INPUT_REMOTE) {}

LuaInstance::~LuaInstance() { closeState(); }

void LuaInstance::closeState() {
    // The libraries' timers and tasks stop with the context, before the state goes.
    _context.reset();
    if (_state) {
        lua_close(_state);
        _state = nullptr;
    }
}

std::string LuaInstance::errorText() {
    std::string text = LuaValues::luaToText(_state, -1);
    lua_pop(_state, 1);
    return text;
}

// Each operation hands its own target to the context as a new shared copy; before create, or after
// destroy, there is no context and nothing happens.
void LuaInstance::setTarget(const AgentTarget& target) {
    if (_context) _context->setTarget(std::make_shared<const AgentTarget>(target));
}

bool LuaInstance::pushEvent(const char* name) {
    lua_getglobal(_state, "events");
    if (!lua_istable(_state, -1)) {
        lua_pop(_state, 1);
        return false;
    }
    // The events table below the value is then removed, so on success exactly one value is left. A
    // non-nil value that is not a function still counts, and then fails in pcall, where the
    // failure is logged.
    lua_getfield(_state, -1, name);
    lua_remove(_state, -2);
    if (lua_isnil(_state, -1)) {
        lua_pop(_state, 1);
        return false;
    }
    return true;
}

void LuaInstance::create(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("creating: %s", _remoteId);
    // The script's folder is used both for findRemote and as the remote folder for include and
    // package.path.
    const std::string folder = Poco::Path(_scriptPath).parent().toString();
    _remote = _host.findRemote(_remoteId, folder);
    // This throws before the old state is touched, so a failed create leaves any previous state in
    // place.
    if (!_remote) {
        const std::string text = "could not get remote: " + _remoteId;
        _logger.error(text);
        throw Poco::SystemException(text);
    }
    closeState();
    _state = luaL_newstate();
    if (!_state) throw Poco::OutOfMemoryException("cannot create a Lua state");
    // The context is created before prepareState, which stores the address of this member as the
    // script's context, so scripts see whatever _context holds when they run.
    _context = std::make_shared<LibContext>(&_host, _remote, target.session, _instanceId, _scriptPath);
    _context->setRunner(&_host.callbacks());
    setTarget(target);
    ScriptEnvironment::prepareState(_state, &_context, folder);

    // A script that fails to load or run leaves the state open, with neither preload nor create
    // called, so later operations still look up their events in it.
    if (luaL_loadfile(_state, _scriptPath.c_str()) != 0 || lua_pcall(_state, 0, LUA_MULTRET, 0) != 0) {
        _logger.error("could not load remote: " + errorText());
        lua_settop(_state, 0);
        return;
    }
    lua_settop(_state, 0);
    if (pushEvent("preload")) {
        if (lua_pcall(_state, 0, 1, 0) != 0)
            _logger.error("could not preload remote: " + errorText());
        lua_settop(_state, 0);
    }
    if (pushEvent("create")) {
        if (lua_pcall(_state, 0, 0, 0) != 0) _logger.error("could not execute create: " + errorText());
        lua_settop(_state, 0);
    }
}

void LuaInstance::simpleEvent(const char* name, const char* what) {
    if (!_state) return;
    if (pushEvent(name)) {
        if (lua_pcall(_state, 0, 0, 0) != 0) _logger.error(std::string("could not execute ") + what + ": " + errorText());
        lua_settop(_state, 0);
    }
}

void LuaInstance::focus(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("focusing: %s", _remoteId);
    setTarget(target);
    simpleEvent("focus", "focus");
}

void LuaInstance::blur(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("blurring: %s", _remoteId);
    setTarget(target);
    simpleEvent("blur", "blur");
}

void LuaInstance::destroy(const AgentTarget& target) {
    if (_logger.trace()) _logger.trace("destroying: %s", _remoteId);
    setTarget(target);
    simpleEvent("destroy", "destroy");
    // The state closes only after events.destroy has run in it.
    closeState();
}

// One value is pushed per extra that has a value; for example, extras a=1, b unset and c=x push
// two values and return 2, so later positions shift when an extra is missing.
int LuaInstance::pushExtras(const Action& action) {
    int n = 0;
    if (!action.extras.has()) return 0;
    for (const auto& kv : action.extras.get().values.get()) {
        if (!kv.value.has()) continue;
        LuaValues::pushTyped(_state, kv.value.get());
        ++n;
    }
    return n;
}

void LuaInstance::pushExtrasTable(const Action& action) {
    lua_newtable(_state);
    if (!action.extras.has()) return;
    int i = 0;
    for (const auto& kv : action.extras.get().values.get()) {
        if (!kv.value.has()) continue;
        LuaValues::pushTyped(_state, kv.value.get());
        lua_rawseti(_state, -2, ++i);
    }
}

bool LuaInstance::actionEvent(const char* name, const Action& action) {
    if (!pushEvent(name)) return true;
    lua_pushstring(_state, action.name.get().c_str());
    pushExtrasTable(action);
    bool goOn = true;
    // A failing event is logged and lets the action go on.
    if (lua_pcall(_state, 2, 1, 0) != 0) {
        const std::string error = errorText();
        _logger.error(std::string("could not execute ") + name + " event:\n   target: " + action.target.get() +
                      "\n   action: " + action.name.get() + "\n   error: " + error);
    } else {
        if (_logger.trace()) _logger.trace(std::string("events.") + name + ": " + action.name.get());
        // Only a true-like result lets the action go on: a function that returns nothing gives
        // nil, which counts as false and stops the action.
        goOn = lua_toboolean(_state, -1) != 0;
    }
    lua_settop(_state, 0);
    return goOn;
}

void LuaInstance::run(const AgentTarget& target, const Action& action) {
    if (_trace && _logger.trace()) _logger.trace("run: %s.%s", _remoteId, action.name.get());
    if (!_state) return;
    setTarget(target);
    const std::string& name = action.name.get();

    // Order of calls: preaction may stop everything. Then actions[name] is called with the extras
    // as separate arguments, or, only when there is no such entry, events.action with the name and
    // an extras table. postaction runs only when one of these was called, even if it failed, and
    // its result is ignored.
    if (!actionEvent("preaction", action)) return;

    bool handled = false;
    lua_getglobal(_state, "actions");
    if (lua_istable(_state, -1)) {
        lua_getfield(_state, -1, name.c_str());
        if (!lua_isnil(_state, -1)) {
            handled = true;
            const int n = pushExtras(action);
            if (lua_pcall(_state, n, 0, 0) != 0) {
                const std::string error = errorText();
                _logger.error("could not run action:\n   target: " + action.target.get() + "\n   name: " + name +
                              "\n   error: " + error);
            }
        }
    }
    lua_settop(_state, 0);

    if (!handled && pushEvent("action")) {
        handled = true;
        lua_pushstring(_state, name.c_str());
        pushExtrasTable(action);
        if (lua_pcall(_state, 2, 0, 0) != 0) {
            const std::string error = errorText();
            _logger.error("could not execute action event:\n   target: " + action.target.get() + "\n   action: " + name +
                          "\n   error: " + error);
        }
        lua_settop(_state, 0);
    }

    if (handled)
        actionEvent("postaction", action);
    else
        _logger.error("no handler found for action:\n   target: " + action.target.get() + "\n   name: " + name);
    // Not reached when preaction stops the action; LUA_GCCOUNT gives the heap size in kilobytes.
    if (_state) _memoryKb = lua_gc(_state, LUA_GCCOUNT, 0);
}

void LuaInstance::fire(const AgentTarget&, const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args) {
    if (_logger.trace()) _logger.trace("fire: %s", _remoteId);
    // Only Lua callbacks can run here. The type is checked before the state, so a wrong callback
    // is logged even after destroy.
    auto lua = std::dynamic_pointer_cast<LuaCallback>(callback);
    if (!lua) {
        _logger.error("invalid callback (fire)");
        return;
    }
    if (!_state) return;
    lua->pushFunction(_state);
    // The count pushArguments returns is the number of arguments pcall passes to the function
    // pushed just before them.
    const int n = lua->pushArguments(_state, args.get());
    if (lua_pcall(_state, n, 0, 0) != 0) {
        const std::string error = errorText();
        _logger.error("could not run callback:\n   error: " + error + "\n   stack: \n" + lua->stack());
    }
    lua_settop(_state, 0);
}

void LuaInstance::cancel(const AgentTarget&, const std::shared_ptr<Callback>& callback) {
    if (_logger.trace()) _logger.trace("cancel: %s", _remoteId);
    auto lua = std::dynamic_pointer_cast<LuaCallback>(callback);
    if (!lua) {
        _logger.error("invalid callback (cancel)");
        return;
    }
    if (_state) lua->release(_state);
}

} // namespace Quenlor
