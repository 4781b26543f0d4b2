#pragma once
// Native objects exposed to scripts as userdata ("Socket", "Buffer", "UTF8String", ...).

#include "Libs/LuaFunction.h"

#include <Poco/Exception.h>

#include <lua.hpp>

#include <memory>

namespace Quenlor {

// T names its Lua type in a static member: static constexpr const char* luaTypeName = "Buffer";
// The userdata holds one pointer to a T; the finaliser deletes it.
template <class T>
class LuaUserdata {
public:
    // Creates the methods table and the metatable registered under the type name: __metatable and
    // __index are the methods table (so getmetatable shows the methods), __gc the finaliser; further
    // metamethods (__tostring, __len, ...) go into the metatable itself.
    static void registerType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* metamethods = nullptr) {
        lua_newtable(L);
        const int methodsIndex = lua_gettop(L);
        luaL_newmetatable(L, T::luaTypeName);
        const int metaIndex = lua_gettop(L);
        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__metatable");
        lua_pushvalue(L, methodsIndex);
        lua_setfield(L, metaIndex, "__index");
        lua_pushcfunction(L, &luaEntry<&LuaUserdata::finalise>);
        lua_setfield(L, metaIndex, "__gc");
        for (const luaL_Reg* method = methods; method && method->name; ++method) {
            lua_pushcfunction(L, method->func);
            lua_setfield(L, methodsIndex, method->name);
        }
        for (const luaL_Reg* method = metamethods; method && method->name; ++method) {
            lua_pushcfunction(L, method->func);
            lua_setfield(L, metaIndex, method->name);
        }
        lua_pop(L, 2);
    }

    // Whether the type is registered in this state already.
    static bool registered(lua_State* L) {
        luaL_getmetatable(L, T::luaTypeName);
        const bool found = lua_istable(L, -1);
        lua_pop(L, 1);
        return found;
    }

    // The object of argument index when it is a live userdata of the type, else null (no error).
    static T* test(lua_State* L, int index) {
        void* slot = lua_touserdata(L, index);
        if (!slot || !lua_getmetatable(L, index)) return nullptr;
        luaL_getmetatable(L, T::luaTypeName);
        const bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        return same ? *static_cast<T**>(slot) : nullptr;
    }

    // Pushes a new userdata owning object; the type must be registered in this state.
    static T* push(lua_State* L, std::unique_ptr<T> object) {
        auto** slot = static_cast<T**>(lua_newuserdata(L, sizeof(T*)));
        *slot = nullptr;
        luaL_getmetatable(L, T::luaTypeName);
        lua_setmetatable(L, -2);
        *slot = object.release();
        return *slot;
    }

    // The object of argument index: the standard type error for anything else, Poco::NullPointerException
    // once it was finalised.
    static T& check(lua_State* L, int index) {
        auto** slot = static_cast<T**>(luaL_checkudata(L, index, T::luaTypeName));
        if (!*slot) throw Poco::NullPointerException();
        return **slot;
    }

private:
    static int finalise(lua_State* L) {
        auto** slot = static_cast<T**>(luaL_checkudata(L, 1, T::luaTypeName));
        T* object = *slot;
        *slot = nullptr;
        delete object;
        return 0;
    }
};

} // namespace Quenlor
