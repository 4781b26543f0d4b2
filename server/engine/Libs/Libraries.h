#pragma once
// The loaders of the native libraries: each builds and returns its library table (package.preload).
// Every library lives in a folder named as scripts know it, Libs/<name>/: <name>.cpp holds its Lua
// binding (open<Name>), Lib<Name>.h/.cpp the per-instance state it keeps in Libs, when it has any.
// The files directly in Libs/ are what all libraries share.

#include <lua.hpp>

namespace Quenlor {

int openMouse(lua_State* L);
int openKeyboard(lua_State* L);
int openJoystick(lua_State* L);
int openDigitizer(lua_State* L);
int openTimer(lua_State* L);
int openLog(lua_State* L);
int openServer(lua_State* L);
int openDevice(lua_State* L);
int openSerial(lua_State* L);
int openExtension(lua_State* L);
int openUtf8(lua_State* L);
int openSocket(lua_State* L);
int openBuffer(lua_State* L);
int openScreen(lua_State* L);
int openUia(lua_State* L);
int openData(lua_State* L);
int openFs(lua_State* L);
int openHttp(lua_State* L);
int openRegistry(lua_State* L);
int openPs(lua_State* L);
int openScript(lua_State* L);
int openWin(lua_State* L);

// Adds sleep, open, openall, start and throw to the standard os table.
void addOsFunctions(lua_State* L);

} // namespace Quenlor
