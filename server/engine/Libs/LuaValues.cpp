/*
 * Converts values between the Lua stack and Poco dynamic values, and Lua scalars to and from text.
 * toDynamic and pushDynamic hand their work to recursive helpers that carry the nesting state: a
 * path of enclosing tables on the way in, a depth count on the way out, both capped by maxNesting.
 * numberToText is the single number format; luaToText uses it for numbers and table keys, and
 * pushTyped uses it to accept only texts a number would print as.
 */
#include "Libs/LuaValues.h"

#include <Poco/Dynamic/Struct.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Quenlor {

namespace {

// toDynamicAt fails on the 201st table nested within tables, and pushDynamicAt on a value at depth
// 201, where the top value is depth 0.
constexpr int maxNesting = 200;

// Reads the stack top and leaves the stack as it found it. path holds only the tables enclosing
// this one, so a table is a cycle only when it is its own ancestor; the same table reached through
// two siblings is converted twice.
Poco::Dynamic::Var toDynamicAt(lua_State* L, std::vector<const void*>& path) {
    const int index = lua_gettop(L);
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* data = lua_tolstring(L, index, &length);
        return std::string(data, length);
    }
    case LUA_TNUMBER: return static_cast<double>(lua_tonumber(L, index));
    case LUA_TBOOLEAN: return lua_toboolean(L, index) != 0;
    case LUA_TTABLE: break;
    default: return Poco::Dynamic::Var();
    }

    const void* table = lua_topointer(L, index);
    for (const void* outer : path) {
        if (outer == table) throw Poco::InvalidArgumentException("cannot convert a table that contains itself");
    }
    if (static_cast<int>(path.size()) >= maxNesting) throw Poco::InvalidArgumentException("tables nested too deeply");
    // Each level pushes a key and a value, or one element, before going deeper.
    luaL_checkstack(L, 3, "tables nested too deeply");
    path.push_back(table);

    Poco::Dynamic::Var result;
    // Only the length picks the shape. A table with entries 1..n and named keys becomes an array
    // and its named keys are not read; an empty table becomes an empty object.
    const int length = static_cast<int>(lua_objlen(L, index));
    if (length == 0) {
        Poco::DynamicStruct object;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            // luaToText never converts the key in place, so lua_next can go on from it.
            const std::string key = LuaValues::luaToText(L, -2);
            // Keys with the same text, such as the number 1 and the string "1", share one member,
            // and the one lua_next visits last wins.
            object[key] = toDynamicAt(L, path);
            lua_pop(L, 1);
        }
        result = object;
    } else {
        std::vector<Poco::Dynamic::Var> array;
        array.reserve(static_cast<std::size_t>(length));
        for (int i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, i);
            array.push_back(toDynamicAt(L, path));
            lua_pop(L, 1);
        }
        result = array;
    }
    path.pop_back();
    return result;
}

void pushDynamicAt(lua_State* L, const Poco::Dynamic::Var& value, int depth);

void pushDynamicAt(lua_State* L, const Poco::Dynamic::Var& value, int depth) {
    if (depth > maxNesting) throw Poco::InvalidArgumentException("values nested too deeply");
    luaL_checkstack(L, 3, "values nested too deeply");
    if (value.isEmpty()) {
        lua_pushnil(L);
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const auto object = value.extract<Poco::JSON::Object::Ptr>();
        lua_newtable(L);
        if (object) {
            for (const auto& member : *object) {
                pushDynamicAt(L, member.second, depth + 1);
                lua_setfield(L, -2, member.first.c_str());
            }
        }
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto array = value.extract<Poco::JSON::Array::Ptr>();
        lua_newtable(L);
        if (array) {
            for (unsigned i = 0; i < array->size(); ++i) {
                pushDynamicAt(L, array->get(i), depth + 1);
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
        }
    } else if (value.type() == typeid(Poco::DynamicStruct)) {
        const auto& object = value.extract<Poco::DynamicStruct>();
        lua_newtable(L);
        for (const auto& member : object) {
            pushDynamicAt(L, member.second, depth + 1);
            lua_setfield(L, -2, member.first.c_str());
        }
    } else if (value.isArray() && !value.isString()) {
        lua_newtable(L);
        for (std::size_t i = 0; i < value.size(); ++i) {
            pushDynamicAt(L, value[i], depth + 1);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    } else if (value.isString()) {
        const std::string text = value.toString();
        lua_pushlstring(L, text.data(), text.size());
    } else if (value.isBoolean()) {
        lua_pushboolean(L, value.convert<bool>() ? 1 : 0);
    } else if (value.isNumeric()) {
        lua_pushnumber(L, value.convert<double>());
    } else {
        lua_pushnil(L);
    }
}

} // namespace

std::string LuaValues::numberToText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The fewest significant digits that read back as the same number...
    char buffer[64];
    // Scientific form without a precision gives the shortest digits that read back exactly, for
    // example 1234.5 as "1.2345e+03" (5 digits, exponent 3). One byte is kept for the zero that
    // ends the text for find and atoi.
    const auto shortest = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific);
    *shortest.ptr = '\0';
    const char* mark = std::find(buffer, shortest.ptr, 'e');
    int digits = 0;
    for (const char* c = buffer; c != mark; ++c)
        if (*c >= '0' && *c <= '9') ++digits;
    const int exponent = mark != shortest.ptr ? std::atoi(mark + 1) : 0;
    // ...written without exponent unless the number is very small or very large (50, 0.1, 1e+20).
    if (exponent < -4 || exponent >= 17) return std::string(buffer, shortest.ptr);
    // The precision keeps exactly those digits. 1234.5 gets 5-1-3 = 1 decimal, giving "1234.5"; 50
    // ("5e+01") gets max(0, -1) = 0, giving "50"; 0.1 ("1e-01") gets 1, giving "0.1".
    const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                     std::max(0, digits - 1 - exponent));
    return std::string(buffer, fixed.ptr);
}

std::string LuaValues::luaToText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER: return numberToText(lua_tonumber(L, index));
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* data = lua_tolstring(L, index, &length);
        return std::string(data, length);
    }
    // Nil and every other type give their type name, so all tables print alike.
    default: return luaL_typename(L, index);
    }
}

void LuaValues::pushTyped(lua_State* L, const std::string& text) {
    if (text == "true") {
        lua_pushboolean(L, 1);
        return;
    }
    if (text == "false") {
        lua_pushboolean(L, 0);
        return;
    }
    // Only a text that starts like a number can be one.
    const char first = text.empty() ? '\0' : text[0];
    const bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.' ||
                         first == 'n' || first == 'i' || first == 'N' || first == 'I';
    double number = 0;
    // The round trip leaves as a string any text the number would not print back exactly. "50"
    // becomes 50, but "050" and "0.10" stay strings, because they print as "50" and "0.1".
    if (numeric && Poco::NumberParser::tryParseFloat(text, number, '.', ',') && numberToText(number) == text) {
        lua_pushnumber(L, number);
        return;
    }
    lua_pushlstring(L, text.data(), text.size());
}

Poco::Dynamic::Var LuaValues::toDynamic(lua_State* L) {
    std::vector<const void*> path;
    return toDynamicAt(L, path);
}

void LuaValues::pushDynamic(lua_State* L, const Poco::Dynamic::Var& value) { pushDynamicAt(L, value, 0); }

} // namespace Quenlor
