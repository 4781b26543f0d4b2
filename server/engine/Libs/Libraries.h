#pragma once
// The loaders of the native libraries: each builds and returns its library table (package.preload).

#include <lua.hpp>

namespace Quenlor {

int openSerial(lua_State* L);

} // namespace Quenlor
