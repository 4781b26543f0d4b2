#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/extension/LibExtension.h"

namespace Quenlor {

namespace {

// queue(id, name, data [, callback]): asks the extension id to do name with data; callback(result, tag)
// runs on this instance's thread when the extension posts its result. Returns the request's tag.
int queue(lua_State* L) {
    const std::string id = luaL_checkstring(L, 1);
    const std::string name = luaL_checkstring(L, 2);
    size_t length = 0;
    const char* data = luaL_optlstring(L, 3, "", &length);
    const auto context = LibContext::fromState(L);
    std::shared_ptr<LuaCallback> callback;
    if (lua_gettop(L) >= 4 && !lua_isnil(L, 4)) {
        luaL_checktype(L, 4, LUA_TFUNCTION);
        lua_settop(L, 4);
        callback = LuaCallback::fromTop(L, &LibExtension::pushResult, *context);
    }
    const std::string tag = context->libs().extension().queue(id, name, std::string(data, length), std::move(callback));
    lua_pushlstring(L, tag.data(), tag.size());
    return 1;
}

} // namespace

int openExtension(lua_State* L) {
    static const luaL_Reg functions[] = {{"queue", &luaEntry<&queue>}, {nullptr, nullptr}};
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
