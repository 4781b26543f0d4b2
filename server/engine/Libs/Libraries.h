#pragma once
// The loaders of the native libraries: each builds and returns its library table (package.preload).

#include <lua.hpp>

namespace Quenlor {

int openTimer(lua_State* L);
int openLog(lua_State* L);
int openServer(lua_State* L);
int openDevice(lua_State* L);
int openSerial(lua_State* L);

} // namespace Quenlor
