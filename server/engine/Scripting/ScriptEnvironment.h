#pragma once
// What a remote's script finds in its Lua state before its first line runs.

#include <lua.hpp>

#include <memory>
#include <string>

namespace Quenlor {

class LibContext;

class ScriptEnvironment {
public:
    // The chunks that build the "layout" and "settings" proxies on top of libs.server.
    static const char* const layoutChunk;
    static const char* const settingsChunk;

    // Everything the loader's inspection state and a running instance need: the standard libraries,
    // the environment, the native libraries and the package path. context is the address of the
    // shared pointer the instance keeps (may be null: scripts then see no context).
    static void prepareState(lua_State* L, std::shared_ptr<LibContext>* context, const std::string& remoteFolder);

    // Globals, in order: meta, actions, events, libs, layout, settings, include, print, context,
    // OS_WINDOWS, OS_LINUX, OS_OSX.
    static void installEnvironment(lua_State* L, std::shared_ptr<LibContext>* context, const std::string& remoteFolder);

    // package.path += ";" + remote folder (with a trailing separator) + "?.lua".
    static void setPackagePath(lua_State* L, const std::string& remoteFolder);

    // The remote folder as a full path ending with a separator.
    static std::string folderPath(const std::string& remoteFolder);
};

} // namespace Quenlor
