#include "Libs/LibRegistry.h"

#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"

#include <Poco/Logger.h>

#include <cmath>

namespace Quenlor {

namespace {

// math.round(x [, step]): to the nearest multiple of step, halves away from zero.
int mathRound(lua_State* L) {
    const lua_Number x = luaL_checknumber(L, 1);
    const lua_Number step = luaL_optnumber(L, 2, 1);
    const lua_Number c = x / step;
    lua_pushnumber(L, step * (c < 0 ? std::ceil(c - 0.5) : std::floor(c + 0.5)));
    return 1;
}

} // namespace

const std::vector<LibRegistry::Library>& LibRegistry::libraries() {
    // One line per library, in the order scripts see them loaded.
    static const std::vector<Library> list{
        {"mouse", &openMouse},
        {"keyboard", &openKeyboard},
        {"joystick", &openJoystick},
        {"timer", &openTimer},
        {"log", &openLog},
        {"server", &openServer},
        {"utf8", &openUtf8},
        {"device", &openDevice},
        {"data", &openData},
        {"fs", &openFs},
        {"http", &openHttp},
        {"extension", &openExtension},
        {"ps", &openPs},
        {"script", &openScript},
        {"socket", &openSocket},
        {"serial", &openSerial},
        {"buffer", &openBuffer},
        {"screen", &openScreen},
        {"digitizer", &openDigitizer},
        {"win", &openWin},
        {"uia", &openUia},
        {"registry", &openRegistry},
    };
    return list;
}

void LibRegistry::registerAll(lua_State* L) {
    addOsFunctions(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "math");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, &luaEntry<&mathRound>);
        lua_setfield(L, -2, "round");
    }
    lua_pop(L, 1);

    for (const Library& library : libraries()) registerLibrary(L, library);

    if (luaL_loadstring(L, "os.script = libs.script.default") != 0 || lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
}

void LibRegistry::registerLibrary(lua_State* L, const Library& library) {
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, library.open);
    lua_setfield(L, -2, library.name);
    lua_pop(L, 2);

    const std::string chunk = std::string("libs.") + library.name + " = require(\"" + library.name + "\");";
    if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        // Scripts go on without the library; say why it is missing.
        const char* error = lua_tostring(L, -1);
        Poco::Logger::get("Libs").error("could not load library %s: %s", std::string(library.name),
                                        std::string(error ? error : "?"));
        lua_pop(L, 1);
    }
}

} // namespace Quenlor
