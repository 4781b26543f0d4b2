#pragma once
// The calling convention of every native Lua function: a C++ failure becomes a Lua error.

#include <lua.hpp>

namespace Quenlor {

// Runs body and returns its result count; a C++ exception leaves its message on the stack and gives -1:
// a Poco exception its display text, a standard exception what(), a thrown character string itself,
// anything else "caught (...)". Lua errors raised inside body pass through untouched.
int runGuarded(lua_State* L, lua_CFunction body);

// The entry point registered with Lua for body. The error is raised here, after every C++ object of
// body is gone, with lua_error so no position is prefixed.
template <lua_CFunction Body>
int luaEntry(lua_State* L) {
    const int results = runGuarded(L, Body);
    if (results < 0) return lua_error(L);
    return results;
}

} // namespace Quenlor
