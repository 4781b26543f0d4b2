#include "support/LuaTestSupport.h"

#include "Scripting/ScriptEnvironment.h"

#include <gtest/gtest.h>

namespace Quenlor::Test {

std::string evalLua(lua_State* L, const std::string& expression) {
    EXPECT_EQ(luaL_loadstring(L, ("return " + expression).c_str()), 0) << expression;
    if (lua_pcall(L, 0, 1, 0) != 0) {
        std::string message = "error: " + ScriptEnvironment::luaToText(L, -1);
        lua_pop(L, 1);
        return message;
    }
    std::string text = ScriptEnvironment::luaToText(L, -1);
    lua_pop(L, 1);
    return text;
}

} // namespace Quenlor::Test
