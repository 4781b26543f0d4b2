#pragma once
// The value conversions between Lua and the host, shared by the script environment, the layout
// parser and every library.

#include <Poco/Dynamic/Var.h>

#include <lua.hpp>

#include <string>

namespace Quenlor {

class LuaValues {
public:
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
