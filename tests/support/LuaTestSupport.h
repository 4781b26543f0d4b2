#pragma once
// Lua helpers shared by the script tests.

#include <lua.hpp>

#include <string>

namespace Quenlor::Test {

// Evaluates an expression in L and returns its value as luaToText gives it, or "error: " and the
// message when it raises an error.
std::string evalLua(lua_State* L, const std::string& expression);

} // namespace Quenlor::Test
