#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/timer/LibTimer.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace Quenlor {

namespace {

void expectTwoArguments(lua_State* L) {
    if (lua_gettop(L) != 2) throw Poco::Exception("expected 2 arguments");
}

// Milliseconds as the 32-bit integer scripts pass.
long milliseconds(lua_State* L, int index) {
    const lua_Integer value = luaL_checkinteger(L, index);
    return static_cast<long>(std::clamp<lua_Integer>(value, INT32_MIN, INT32_MAX));
}

// The function left on top (the other argument popped) becomes the callback.
std::shared_ptr<LuaCallback> takeCallback(lua_State* L, const LibContext& context) {
    lua_pop(L, 1);
    return LuaCallback::fromTop(L, nullptr, context);
}

// timeout(function, milliseconds): fires once after the delay; returns the task id.
int timeout(lua_State* L) {
    expectTwoArguments(L);
    const long period = milliseconds(L, 2);
    const auto context = LibContext::fromState(L);
    auto callback = takeCallback(L, *context);
    lua_pushinteger(L, context->libs().timer().timeout(std::move(callback), period));
    return 1;
}

// interval(function, milliseconds): fires at once, then every period until cancelled.
int interval(lua_State* L) {
    expectTwoArguments(L);
    const long period = milliseconds(L, 2);
    const auto context = LibContext::fromState(L);
    auto callback = takeCallback(L, *context);
    lua_pushinteger(L, context->libs().timer().interval(std::move(callback), period));
    return 1;
}

// schedule(function, "2015-08-12T14:42:10+02:00"): fires once at that time (at once when it has passed).
int schedule(lua_State* L) {
    expectTwoArguments(L);
    const Poco::Timestamp instant = LibTimer::parseInstant(luaL_checkstring(L, 2));
    const auto context = LibContext::fromState(L);
    auto callback = takeCallback(L, *context);
    lua_pushinteger(L, context->libs().timer().schedule(std::move(callback), instant));
    return 1;
}

int cancel(lua_State* L) {
    const lua_Integer id = luaL_checkinteger(L, 1);
    const auto context = LibContext::fromState(L);
    if (id >= INT32_MIN && id <= INT32_MAX) context->libs().timer().cancel(static_cast<int>(id));
    return 0;
}

// time(): milliseconds since 1970-01-01 UTC, the microseconds kept as the fraction.
int time(lua_State* L) {
    const auto context = LibContext::fromState(L);
    lua_pushnumber(L, static_cast<lua_Number>(context->libs().timer().now().epochMicroseconds()) / 1000.0);
    return 1;
}

} // namespace

int openTimer(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"timeout", &luaEntry<&timeout>}, {"interval", &luaEntry<&interval>}, {"cancel", &luaEntry<&cancel>},
        {"schedule", &luaEntry<&schedule>}, {"time", &luaEntry<&time>}, {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
