// The uia library: the desktop's UI-automation tree (elements, their properties and patterns). It is a
// Windows service; on other systems every function is present and raises
// "uia is not available on this platform", so a script can test for it with pcall.

#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"

#include <Poco/Exception.h>

namespace Quenlor {

namespace {

int unavailable(lua_State*) { throw Poco::Exception("uia is not available on this platform"); }

} // namespace

int openUia(lua_State* L) {
    static const char* const names[] = {
        "root",      "desktop",     "focused",         "frompoint", "fromhandle", "properties", "property",
        "name",      "firstchild",  "lastchild",       "nextsibling", "parent",   "previoussibling", "find",
        "findby",    "child",       "children",        "setvalue",  "dodefaultaction", "toggle", "rangesetvalue",
    };
    lua_newtable(L);
    for (const char* name : names) {
        lua_pushcfunction(L, &luaEntry<&unavailable>);
        lua_setfield(L, -2, name);
    }
    return 1;
}

} // namespace Quenlor
