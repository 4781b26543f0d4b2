/*
 * Runs Lua text in a given state and returns the first result, or the error, as luaToText renders
 * it.
 */
#include "support/LuaTestSupport.h"

#include "Libs/LuaValues.h"

#include <gtest/gtest.h>

namespace Quenlor::Test {

std::string evalLua(lua_State* L, const std::string& expression) {
    const std::string chunk = "return " + expression;
    // The expression is compiled once to record a test failure that names it. What this leaves on
    // the stack is popped.
    EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << expression;
    lua_pop(L, 1);
    return runLua(L, chunk);
}

std::string runLua(lua_State* L, const std::string& chunk) {
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::string message = "error: " + LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
        return message;
    }
    std::string text = LuaValues::luaToText(L, -1);
    lua_pop(L, 1);
    return text;
}

} // namespace Quenlor::Test
