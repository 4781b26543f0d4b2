// The registry library: keys and typed values of the registry store (Platform::Registry).

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "platform/Registry.h"
#include "platform/SystemFolders.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

using Platform::Registry;

// Copies with the length Lua reports, so texts holding zero bytes stay whole. A missing or
// non-text argument raises a Lua argument error.
std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// A key text as scripts write it: "HKEY_CURRENT_USER\Software\Example".
struct KeyText {
    // The key exactly as the script wrote it, kept for error messages and as the prefix that
    // subkeys gives back.
    std::string text;
    Registry::Key key;

    // The name used in not-found and write errors: key "HKEY_CURRENT_USER\Software" with "Path"
    // gives "HKEY_CURRENT_USER\Software\Path".
    std::string valuePath(const std::string& name) const { return text + "\\" + name; }
};

// The part before the first backslash is the root, which must be one of Registry::rootNames().
// Every non-empty part after it is one path step, so "HKEY_CURRENT_USER\Software\\Example\" gives
// the path {"Software", "Example"}. A text without a backslash, even a bare root, is rejected.
KeyText parseKey(const std::string& text) {
    const std::size_t backslash = text.find('\\');
    if (backslash == std::string::npos) throw Poco::InvalidArgumentException("Not a valid registry key", text);
    KeyText key{text, {text.substr(0, backslash), {}}};
    const auto& roots = Registry::rootNames();
    if (std::find(roots.begin(), roots.end(), key.key.root) == roots.end())
        throw Poco::InvalidArgumentException("Not a valid root key", key.key.root);
    std::size_t start = backslash + 1;
    // With start <= size, the loop still takes the last step after the final backslash. A step of
    // zero length, from doubled or trailing backslashes, is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) key.key.path.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return key;
}

Registry& registryOf(lua_State* L) {
    const auto context = LibContext::fromState(L);
    if (!context->host()) throw Poco::IllegalStateException("the registry is not available here");
    return context->host()->systemRegistry();
}

// Opens the key for reading and writing, which makes it when it is missing.
KeyText openKey(lua_State* L, Registry& registry, int index) {
    // Every reader and writer below goes through here, so reading from a missing key or asking
    // hasvalue leaves that key made. haskey and deletekey only parse, and make nothing.
    KeyText key = parseKey(checkText(L, index));
    try {
        registry.createKey(key.key);
    } catch (const Poco::Exception& e) {
        throw Poco::SystemException("Cannot open registry key: " + key.text, e.displayText());
    }
    return key;
}

Registry::Value readValue(Registry& registry, const KeyText& key, const std::string& name) {
    Registry::Value value;
    // getValue reports a missing value by returning false, which becomes a NotFoundException
    // naming the full value path.
    if (!registry.getValue(key.key, name, value)) throw Poco::NotFoundException(key.valuePath(name));
    return value;
}

void writeValue(Registry& registry, const KeyText& key, const std::string& name, const Registry::Value& value) {
    try {
        registry.setValue(key.key, name, value);
    } catch (const Poco::Exception& e) {
        throw Poco::SystemException("Failed to set registry value", key.valuePath(name) + ": " + e.displayText());
    }
}

bool isString(Registry::Type type) {
    // A link counts as text for getstring, but value() has no case for it and rejects it as
    // unsupported.
    return type == Registry::TypeString || type == Registry::TypeExpandString || type == Registry::TypeLink;
}

std::string expanded(const Registry::Value& value) {
    // Only expandable strings go through the system folders' expand; plain strings and links come
    // back unchanged.
    return value.type == Registry::TypeExpandString ? Platform::SystemFolders::system().expand(value.text) : value.text;
}

int haskey(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = parseKey(checkText(L, 1));
    lua_pushboolean(L, registry.keyExists(key.key));
    return 1;
}

int hasvalue(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    Registry::Value value;
    lua_pushboolean(L, registry.getValue(key.key, name, value));
    return 1;
}

int getString(lua_State* L, bool expand) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    const Registry::Value value = readValue(registry, key, name);
    // A value of another type is reported like a missing one, with the same NotFoundException.
    if (!isString(value.type)) throw Poco::NotFoundException(key.valuePath(name));
    pushText(L, expand ? expanded(value) : value.text);
    return 1;
}

int getstring(lua_State* L) { return getString(L, false); }
int getstringexpand(lua_State* L) { return getString(L, true); }

int getint(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    const Registry::Value value = readValue(registry, key, name);
    if (value.type != Registry::TypeDWord && value.type != Registry::TypeDWordBigEndian)
        throw Poco::NotFoundException(key.valuePath(name));
    // The number holds 32 unsigned bits; going through int32_t makes 0xFFFFFFFF come back as -1.
    // The big-endian DWord type is accepted here, although value() refuses it.
    lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(value.number)));
    return 1;
}

int getint64(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    const Registry::Value value = readValue(registry, key, name);
    if (value.type != Registry::TypeQWord) throw Poco::NotFoundException(key.valuePath(name));
    // The number goes through int64_t, so negative values keep their sign. Where lua_Number is a
    // double, magnitudes above 2^53 lose precision.
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<int64_t>(value.number)));
    return 1;
}

int value(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    const Registry::Value value = readValue(registry, key, name);
    switch (value.type) {
    case Registry::TypeString: pushText(L, value.text); break;
    case Registry::TypeExpandString: pushText(L, expanded(value)); break;
    case Registry::TypeDWord: lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(value.number))); break;
    case Registry::TypeQWord: lua_pushnumber(L, static_cast<lua_Number>(static_cast<int64_t>(value.number))); break;
    default: throw Poco::NotFoundException(key.valuePath(name) + ": type not supported");
    }
    return 1;
}

int setString(lua_State* L, Registry::Type type) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    Registry::Value value;
    value.type = type;
    const std::string name = checkText(L, 2);
    value.text = checkText(L, 3);
    writeValue(registry, key, name, value);
    return 0;
}

int setstring(lua_State* L) { return setString(L, Registry::TypeString); }
int setstringexpand(lua_State* L) { return setString(L, Registry::TypeExpandString); }

int setint(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    Registry::Value value;
    value.type = Registry::TypeDWord;
    // The reverse of getint: -1 is stored as 0xFFFFFFFF, which getint reads back as -1.
    value.number = static_cast<uint32_t>(static_cast<int32_t>(luaL_checkinteger(L, 3)));
    writeValue(registry, key, name, value);
    return 0;
}

int deletevalue(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    const std::string name = checkText(L, 2);
    // deleteValue returns false for a value that is not there, so the second of two deletes raises
    // NotFoundException.
    if (!registry.deleteValue(key.key, name)) throw Poco::NotFoundException(key.valuePath(name));
    return 0;
}

// deletekey(key): the key with every key below it. A root stays: it holds every other program's keys.
int deletekey(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = parseKey(checkText(L, 1));
    // "HKEY_CURRENT_USER\" passes parseKey with an empty path and is refused here.
    if (key.key.path.empty()) throw Poco::InvalidArgumentException("a root key cannot be deleted", key.text);
    registry.deleteKey(key.key);
    return 0;
}

int subkeys(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    // parseKey guarantees a backslash, and a trailing one is not doubled. Key
    // "HKEY_CURRENT_USER\Software" with subkey "Example" gives
    // "HKEY_CURRENT_USER\Software\Example", a text the other functions accept.
    const std::string prefix = key.text.back() == '\\' ? key.text : key.text + "\\";
    const std::vector<std::string> names = registry.subKeys(key.key);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int index = 0;
    for (const std::string& name : names) {
        pushText(L, prefix + name);
        // Lua arrays start at 1, hence the pre-increment.
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

int values(lua_State* L) {
    Registry& registry = registryOf(L);
    const KeyText key = openKey(L, registry, 1);
    // Only names are listed; their types and data take value() or the typed getters.
    const std::vector<std::string> names = registry.valueNames(key.key);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int index = 0;
    for (const std::string& name : names) {
        pushText(L, name);
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

} // namespace

// Returns a new table holding the fourteen functions, each wrapped by luaEntry. luaL_register with
// a null name fills the table on top of the stack instead of setting a global.
int openRegistry(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"getint", &luaEntry<&getint>},
        {"getint64", &luaEntry<&getint64>},
        {"getstring", &luaEntry<&getstring>},
        {"getstringexpand", &luaEntry<&getstringexpand>},
        {"setint", &luaEntry<&setint>},
        {"setstring", &luaEntry<&setstring>},
        {"setstringexpand", &luaEntry<&setstringexpand>},
        {"haskey", &luaEntry<&haskey>},
        {"hasvalue", &luaEntry<&hasvalue>},
        {"deletekey", &luaEntry<&deletekey>},
        {"deletevalue", &luaEntry<&deletevalue>},
        {"subkeys", &luaEntry<&subkeys>},
        {"values", &luaEntry<&values>},
        {"value", &luaEntry<&value>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
