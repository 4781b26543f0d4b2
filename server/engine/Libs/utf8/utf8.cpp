// The utf8 library: text functions that count in characters (code points), not bytes, and the
// UTF8String object that carries a text with the same functions as methods.
//
// Every function takes its text as a Lua string or a UTF8String. Text results keep the kind of the
// first argument: a Lua string in, Lua strings out; a UTF8String in (so every method), UTF8Strings out.

#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaUserdata.h"
#include "Libs/LuaValues.h"
#include "Libs/utf8/Utf8Text.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Quenlor {

namespace {

// The native object of a UTF8String: the bytes it was made from, decoded once when first needed.
struct Utf8String {
    static constexpr const char* luaTypeName = "UTF8String";

    explicit Utf8String(std::string text) : bytes(std::move(text)) {}

    const Utf8Text::Chars& chars() {
        if (!decoded) {
            decodedChars = Utf8Text::decode(bytes);
            decoded = true;
        }
        return decodedChars;
    }

    std::string bytes;
    Utf8Text::Chars decodedChars;
    bool decoded = false;
};

using Userdata = LuaUserdata<Utf8String>;

// The text of argument index: a UTF8String's bytes, or a string (numbers are accepted and converted).
std::string bytesArg(lua_State* L, int index) {
    if (Utf8String* object = Userdata::test(L, index)) return object->bytes;
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

Utf8Text::Chars charsArg(lua_State* L, int index) {
    if (Utf8String* object = Userdata::test(L, index)) return object->chars();
    return Utf8Text::decode(bytesArg(L, index));
}

bool asObjects(lua_State* L) { return Userdata::test(L, 1) != nullptr; }

void pushText(lua_State* L, const std::string& bytes, bool object) {
    if (object)
        Userdata::push(L, std::make_unique<Utf8String>(bytes));
    else
        lua_pushlstring(L, bytes.data(), bytes.size());
}

void pushText(lua_State* L, const Utf8Text::Chars& chars, bool object) { pushText(L, Utf8Text::encode(chars), object); }

long long integerArg(lua_State* L, int index, long long fallback) {
    if (lua_isnoneornil(L, index)) return fallback;
    // Far beyond any text, and safe to convert.
    const lua_Number value = luaL_checknumber(L, index);
    if (value > 1e15) return 1000000000000000LL;
    if (value < -1e15) return -1000000000000000LL;
    return static_cast<long long>(value);
}

// A Lua position (1-based, negative from the end) as a 0-based start in count characters.
std::size_t startIndex(long long position, std::size_t count) {
    if (position < 0) position += static_cast<long long>(count) + 1;
    if (position < 1) position = 1;
    return static_cast<std::size_t>(position - 1);
}

void pushPosition(lua_State* L, std::size_t index) {
    if (index == Utf8Text::Chars::npos)
        lua_pushnil(L);
    else
        lua_pushinteger(L, static_cast<lua_Integer>(index + 1));
}

int startsWith(lua_State* L) {
    const auto text = charsArg(L, 1);
    const auto prefix = charsArg(L, 2);
    lua_pushboolean(L, text.compare(0, prefix.size(), prefix) == 0);
    return 1;
}

int endsWith(lua_State* L) {
    const auto text = charsArg(L, 1);
    const auto suffix = charsArg(L, 2);
    lua_pushboolean(L, suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
    return 1;
}

int contains(lua_State* L) {
    lua_pushboolean(L, charsArg(L, 1).find(charsArg(L, 2)) != Utf8Text::Chars::npos);
    return 1;
}

int equals(lua_State* L) {
    lua_pushboolean(L, charsArg(L, 1) == charsArg(L, 2));
    return 1;
}

int iequals(lua_State* L) {
    lua_pushboolean(L, Utf8Text::equalsIgnoringCase(charsArg(L, 1), charsArg(L, 2)));
    return 1;
}

// sub(text, i [, j]): the characters i..j, as string.sub counts them.
int sub(lua_State* L) {
    const auto text = charsArg(L, 1);
    const auto [first, last] = Utf8Text::range(integerArg(L, 2, 1), integerArg(L, 3, -1), text.size());
    pushText(L, text.substr(first, last - first), asObjects(L));
    return 1;
}

// char(code, ...): the text of the code points; char(text [, i]): the character at position i (nil
// outside the text).
int character(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        Utf8Text::Chars chars;
        const int top = lua_gettop(L);
        for (int i = 1; i <= top; ++i) {
            const lua_Number code = luaL_checknumber(L, i);
            if (code < 0 || code > 0x10FFFF) luaL_argerror(L, i, "code point out of range");
            chars.push_back(static_cast<char32_t>(code));
        }
        pushText(L, chars, false);
        return 1;
    }
    const auto text = charsArg(L, 1);
    const auto [first, last] = Utf8Text::range(integerArg(L, 2, 1), integerArg(L, 2, 1), text.size());
    if (first == last) {
        lua_pushnil(L);
        return 1;
    }
    pushText(L, text.substr(first, 1), asObjects(L));
    return 1;
}

// codepoint(text [, i [, j]]): the code points of the characters i..j (default: the first one).
int codepoint(lua_State* L) {
    const auto text = charsArg(L, 1);
    const long long i = integerArg(L, 2, 1);
    const auto [first, last] = Utf8Text::range(i, integerArg(L, 3, i), text.size());
    luaL_checkstack(L, static_cast<int>(last - first), "too many characters");
    for (std::size_t k = first; k < last; ++k) lua_pushinteger(L, static_cast<lua_Integer>(text[k]));
    return static_cast<int>(last - first);
}

int length(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(charsArg(L, 1).size()));
    return 1;
}

// indexof(text, part [, init]): the position of the first occurrence at or after init, or nil.
int indexOf(lua_State* L) {
    const auto text = charsArg(L, 1);
    const auto part = charsArg(L, 2);
    pushPosition(L, Utf8Text::find(text, part, startIndex(integerArg(L, 3, 1), text.size())));
    return 1;
}

// lastindexof(text, part [, init]): the position of the last occurrence starting at or before init, or nil.
int lastIndexOf(lua_State* L) {
    const auto text = charsArg(L, 1);
    const auto part = charsArg(L, 2);
    const long long init = integerArg(L, 3, -1);
    if (init == 0 || init < -static_cast<long long>(text.size())) {
        lua_pushnil(L);
        return 1;
    }
    pushPosition(L, Utf8Text::findLast(text, part, startIndex(init, text.size())));
    return 1;
}

int toLower(lua_State* L) {
    pushText(L, Utf8Text::toLower(charsArg(L, 1)), asObjects(L));
    return 1;
}

int toUpper(lua_State* L) {
    pushText(L, Utf8Text::toUpper(charsArg(L, 1)), asObjects(L));
    return 1;
}

// split(text [, separator [, max]]): the parts between plain separators, or the words without one.
int split(lua_State* L) {
    const auto text = charsArg(L, 1);
    const bool object = asObjects(L);
    std::vector<Utf8Text::Chars> parts;
    if (lua_isnoneornil(L, 2)) {
        parts = Utf8Text::splitWords(text);
    } else {
        const long long max = integerArg(L, 3, 0);
        parts = Utf8Text::split(text, charsArg(L, 2), max > 0 ? static_cast<std::size_t>(max) : 0);
    }
    lua_createtable(L, static_cast<int>(parts.size()), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        pushText(L, parts[i], object);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// trim(text [, characters]): without white space (or the given characters) at both ends.
int trim(lua_State* L) {
    const auto text = charsArg(L, 1);
    if (lua_isnoneornil(L, 2)) {
        pushText(L, Utf8Text::trim(text), asObjects(L));
    } else {
        const auto chars = charsArg(L, 2);
        pushText(L, Utf8Text::trim(text, &chars), asObjects(L));
    }
    return 1;
}

// replace(text, old, new [, max]): the text with plain occurrences of old replaced, and their number.
int replace(lua_State* L) {
    auto text = charsArg(L, 1);
    const auto pattern = charsArg(L, 2);
    const auto with = charsArg(L, 3);
    const long long max = integerArg(L, 4, 0);
    const std::size_t count = Utf8Text::replace(text, pattern, with, max > 0 ? static_cast<std::size_t>(max) : 0);
    pushText(L, text, asObjects(L));
    lua_pushinteger(L, static_cast<lua_Integer>(count));
    return 2;
}

// join(list [, separator]): the texts of list 1..n with separator between them.
int join(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const std::string separator = lua_isnoneornil(L, 2) ? std::string() : bytesArg(L, 2);
    std::string out;
    const int count = static_cast<int>(lua_objlen(L, 1));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        const int type = lua_type(L, -1);
        if (type != LUA_TSTRING && type != LUA_TNUMBER && !Userdata::test(L, -1))
            throw Poco::InvalidArgumentException("join: element " + std::to_string(i) + " is a " + lua_typename(L, type) +
                                                 ", not text");
        if (i > 1) out += separator;
        out += Utf8Text::encode(charsArg(L, lua_gettop(L)));
        lua_pop(L, 1);
    }
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// empty(text): true for no characters (and for nil).
int empty(lua_State* L) {
    if (lua_isnoneornil(L, 1)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    if (Utf8String* object = Userdata::test(L, 1)) {
        lua_pushboolean(L, object->bytes.empty());
        return 1;
    }
    lua_pushboolean(L, bytesArg(L, 1).empty());
    return 1;
}

// new([text]): a UTF8String holding the text (a copy of a UTF8String's text).
int newString(lua_State* L) {
    Userdata::push(L, std::make_unique<Utf8String>(lua_isnoneornil(L, 1) ? std::string() : bytesArg(L, 1)));
    return 1;
}

int raw(lua_State* L) {
    const std::string& bytes = Userdata::check(L, 1).bytes;
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

int toText(lua_State* L) {
    // The text with broken sequences shown as U+FFFD, as every function reads it.
    const std::string text = Utf8Text::encode(Userdata::check(L, 1).chars());
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int lengthOperator(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(Userdata::check(L, 1).chars().size()));
    return 1;
}

std::string concatPart(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING || type == LUA_TNUMBER || Userdata::test(L, index)) return bytesArg(L, index);
    throw Poco::InvalidArgumentException(std::string("attempt to concatenate a ") + lua_typename(L, type) +
                                         " value with a UTF8String");
}

int concatOperator(lua_State* L) {
    Userdata::push(L, std::make_unique<Utf8String>(concatPart(L, 1) + concatPart(L, 2)));
    return 1;
}

int equalsOperator(lua_State* L) {
    lua_pushboolean(L, Userdata::check(L, 1).chars() == Userdata::check(L, 2).chars());
    return 1;
}

} // namespace

int openUtf8(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"raw", &luaEntry<&raw>},
        {"startswith", &luaEntry<&startsWith>},
        {"endswith", &luaEntry<&endsWith>},
        {"contains", &luaEntry<&contains>},
        {"iequals", &luaEntry<&iequals>},
        {"equals", &luaEntry<&equals>},
        {"sub", &luaEntry<&sub>},
        {"char", &luaEntry<&character>},
        {"codepoint", &luaEntry<&codepoint>},
        {"len", &luaEntry<&length>},
        {"indexof", &luaEntry<&indexOf>},
        {"lastindexof", &luaEntry<&lastIndexOf>},
        {"tolower", &luaEntry<&toLower>},
        {"toupper", &luaEntry<&toUpper>},
        {"split", &luaEntry<&split>},
        {"trim", &luaEntry<&trim>},
        {"replace", &luaEntry<&replace>},
        {"empty", &luaEntry<&empty>},
        {nullptr, nullptr},
    };
    static const luaL_Reg metamethods[] = {
        {"__tostring", &luaEntry<&toText>},
        {"__len", &luaEntry<&lengthOperator>},
        {"__concat", &luaEntry<&concatOperator>},
        {"__eq", &luaEntry<&equalsOperator>},
        {nullptr, nullptr},
    };
    static const luaL_Reg functions[] = {
        {"startswith", &luaEntry<&startsWith>},
        {"endswith", &luaEntry<&endsWith>},
        {"contains", &luaEntry<&contains>},
        {"iequals", &luaEntry<&iequals>},
        {"equals", &luaEntry<&equals>},
        {"sub", &luaEntry<&sub>},
        {"char", &luaEntry<&character>},
        {"codepoint", &luaEntry<&codepoint>},
        {"len", &luaEntry<&length>},
        {"indexof", &luaEntry<&indexOf>},
        {"lastindexof", &luaEntry<&lastIndexOf>},
        {"tolower", &luaEntry<&toLower>},
        {"toupper", &luaEntry<&toUpper>},
        {"split", &luaEntry<&split>},
        {"trim", &luaEntry<&trim>},
        {"replace", &luaEntry<&replace>},
        {"join", &luaEntry<&join>},
        {"empty", &luaEntry<&empty>},
        {"new", &luaEntry<&newString>},
        {nullptr, nullptr},
    };
    Userdata::registerType(L, methods, metamethods);
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
