#include "Libs/Callback.h"

#include "Libs/LibContext.h"

#include <lua.hpp>

namespace Quenlor {

CallbackArgs::~CallbackArgs() = default;

CallbackRunner::~CallbackRunner() = default;

Callback::Callback(CallbackRunner* runner, const Poco::UUID& instanceId) : _runner(runner), _instanceId(instanceId) {}

Callback::~Callback() = default;

LuaCallback::LuaCallback(lua_State* L, int reference, ArgumentPusher pusher, const LibContext& context)
    : Callback(context.runner(), context.instanceId()), _reference(reference), _pusher(pusher),
      _stack(stackText(L)) {}

// The reference is released by the instance's event loop (the agent's cancel), never from here:
// a callback may be destroyed on a library thread.
LuaCallback::~LuaCallback() = default;

std::shared_ptr<LuaCallback> LuaCallback::fromTop(lua_State* L, ArgumentPusher pusher, const LibContext& context) {
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return std::make_shared<LuaCallback>(L, reference, pusher, context);
}

void LuaCallback::pushFunction(lua_State* L) const {
    if (_reference == LUA_NOREF || _reference == LUA_REFNIL)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, _reference);
}

int LuaCallback::pushArguments(lua_State* L, const CallbackArgs* args) const {
    if (!_pusher || !args) return 0;
    return _pusher(L, *args);
}

void LuaCallback::release(lua_State* L) {
    if (_reference == LUA_NOREF) return;
    luaL_unref(L, LUA_REGISTRYINDEX, _reference);
    _reference = LUA_NOREF;
}

std::string LuaCallback::stackText(lua_State* L) {
    std::string text;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "nSl", &ar)) break;
        text += ar.name ? ar.name : "<unknown>";
        text += " (";
        text += ar.short_src;
        if (ar.currentline > 0) text += ":" + std::to_string(ar.currentline);
        text += ")\n";
    }
    return text;
}

} // namespace Quenlor
