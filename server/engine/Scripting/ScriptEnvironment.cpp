/*
 * Builds the globals a script finds in a fresh Lua state. prepareState runs the steps in a fixed
 * order: the standard libraries first, then the environment, then the native libraries from
 * LibRegistry, and last the package path, which therefore extends the path the standard package
 * library has already set. include and print are C functions registered through luaEntry.
 */
#include "Scripting/ScriptEnvironment.h"

#include "Libs/LibContext.h"
#include "Libs/LibRegistry.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "platform/Platform.h"

#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <stdexcept>

namespace Quenlor {

#include "Scripting/EnvironmentChunks.inc"

namespace {

// A chunk that fails to load has its message popped and is skipped.
void runChunk(lua_State* L, const char* chunk) {
    // The chunks are fixed texts that cannot fail; their results are not needed.
    if (luaL_loadstring(L, chunk) == 0)
        lua_pcall(L, 0, 0, 0);
    else
        lua_pop(L, 1);
}

// include(fileName): runs a file of the remote folder (the closure's upvalue); results are discarded.
int include(lua_State* L) {
    const std::string name = luaL_checkstring(L, 1);
    const std::string folder = lua_tostring(L, lua_upvalueindex(1));
    // Names resolve against the upvalue folder: with folder /r/tv/ and name util.lua the path is
    // /r/tv/util.lua, while an absolute name is used as given.
    const std::string path = Poco::Path(folder).resolve(Poco::Path(name)).toString();
    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        // The Lua message is copied and popped before it leaves as a C++ exception.
        const std::string message = LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
        throw std::runtime_error(message);
    }
    return 0;
}

// print(value): logs the first argument on "Lua" and, for the output view, on "Output".
int print(lua_State* L) {
    // Only the first argument is printed; any others are ignored.
    const std::string text = LuaValues::luaToText(L, 1);
    Poco::Logger::get("Lua").information(text);
    Poco::Logger::get("Output").information("Lua: " + text);
    return 0;
}

void setGlobalBoolean(lua_State* L, const char* name, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

} // namespace

void ScriptEnvironment::prepareState(lua_State* L, std::shared_ptr<LibContext>* context,
                                     const std::string& remoteFolder) {
    luaL_openlibs(L);
    installEnvironment(L, context, remoteFolder);
    LibRegistry::registerAll(L);
    setPackagePath(L, remoteFolder);
}

void ScriptEnvironment::installEnvironment(lua_State* L, std::shared_ptr<LibContext>* context,
                                           const std::string& remoteFolder) {
    // These start as empty tables, so scripts fill them by assignment, for example function
    // actions.play() ... end, which LuaInstance::run then finds by name.
    for (const char* name : {"meta", "actions", "events", "libs"}) {
        lua_newtable(L);
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }
    runChunk(L, layoutChunk);
    runChunk(L, settingsChunk);

    // The folder becomes include's only upvalue.
    const std::string folder = folderPath(remoteFolder);
    lua_pushlstring(L, folder.data(), folder.size());
    lua_pushcclosure(L, &luaEntry<&include>, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "include");

    lua_pushcfunction(L, &luaEntry<&print>);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");

    // A light userdata even for an empty pointer would pass the libraries' userdata check; nil says "none".
    if (context)
        lua_pushlightuserdata(L, context);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "context");

    setGlobalBoolean(L, "OS_WINDOWS", Platform::OS_WINDOWS);
    setGlobalBoolean(L, "OS_LINUX", Platform::OS_LINUX);
    setGlobalBoolean(L, "OS_OSX", Platform::OS_OSX);
}

// An empty folder stays empty, so setPackagePath adds nothing. Otherwise remotes/tv becomes
// remotes/tv/ and then a full path against the current directory.
std::string ScriptEnvironment::folderPath(const std::string& remoteFolder) {
    if (remoteFolder.empty()) return std::string();
    Poco::Path path(remoteFolder);
    path.makeDirectory();
    path.makeAbsolute();
    return path.toString();
}

void ScriptEnvironment::setPackagePath(lua_State* L, const std::string& remoteFolder) {
    const std::string folder = folderPath(remoteFolder);
    if (folder.empty()) return;
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "path");
    std::string path = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    // The folder is appended, so the standard locations are searched first; with folder /r/tv/,
    // require("helper") tries /r/tv/helper.lua last.
    path += ";" + folder + "?.lua";
    lua_pushlstring(L, path.data(), path.size());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

} // namespace Quenlor
