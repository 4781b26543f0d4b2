#pragma once
// Lua helpers shared by the script tests.

#include <lua.hpp>

#include <string>

namespace Quenlor::Test {

// Evaluates an expression in L and returns its value as luaToText gives it, or "error: " and the
// message when it raises an error.
std::string evalLua(lua_State* L, const std::string& expression);

// Runs a chunk in L and returns its first result as luaToText gives it, or "error: " and the
// message when it does not compile or raises an error.
std::string runLua(lua_State* L, const std::string& chunk);

} // namespace Quenlor::Test
