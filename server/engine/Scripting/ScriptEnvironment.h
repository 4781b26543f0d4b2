#pragma once
// What a remote's script finds in its Lua state before its first line runs, and the value
// conversions between Lua and the host shared by the environment and the libraries.

#include <Poco/Dynamic/Var.h>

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

    // boolean "true"/"false", number in its shortest exact decimal form, string as is, else the type name.
    static std::string luaToText(lua_State* L, int index);
    static std::string numberToText(double value);

    // true/false for exactly "true"/"false", a number when the text is a number in its shortest form, else the text.
    static void pushTyped(lua_State* L, const std::string& text);

    // The value on top of the stack (left there) as a dynamic value: a table with length 0 becomes an
    // object keyed by luaToText of its keys, a longer one an array of 1..n; strings, numbers and
    // booleans keep their type; anything else is empty. A table that contains itself, or nesting deeper
    // than 200 tables, throws Poco::InvalidArgumentException.
    static Poco::Dynamic::Var toDynamic(lua_State* L);

    // The reverse: objects (dynamic structs and JSON objects) become tables, arrays 1-based tables,
    // strings strings, numbers numbers, booleans booleans, anything else nil.
    static void pushDynamic(lua_State* L, const Poco::Dynamic::Var& value);
};

} // namespace Quenlor
