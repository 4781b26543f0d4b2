// The screen library: the screen's size and pictures of it as PNG.
//
//   local width, height = libs.screen.size()
//   local png = libs.screen.capture()                      -- the whole screen, as a Buffer
//   local part = libs.screen.capture(0, 0, 200, 100)       -- x, y, width, height
//   libs.screen.capture("shot.png")                        -- to a file (relative to the remote's folder)
//   libs.screen.capture("shot.png", 0, 0, 200, 100)
//
// Without a display each raises "no display".

#include "Libs/Libraries.h"
#include "Libs/LibContext.h"
#include "Libs/LuaFunction.h"
#include "Libs/buffer/ByteBuffer.h"
#include "Libs/screen/LibScreen.h"

#include <Poco/Path.h>

#include <memory>
#include <string>

namespace Quenlor {

namespace {

int size(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const Platform::ScreenSize size = context->libs().screen().size();
    lua_pushinteger(L, size.width);
    lua_pushinteger(L, size.height);
    return 2;
}

// The region from argument first on: none for the whole screen, else x, y, width and height.
void regionArgs(lua_State* L, int first, int& x, int& y, int& width, int& height) {
    x = y = width = height = 0;
    if (lua_isnoneornil(L, first)) return;
    x = static_cast<int>(luaL_checkinteger(L, first));
    y = static_cast<int>(luaL_checkinteger(L, first + 1));
    width = static_cast<int>(luaL_checkinteger(L, first + 2));
    height = static_cast<int>(luaL_checkinteger(L, first + 3));
    if (width < 1) luaL_argerror(L, first + 2, "width must be at least 1");
    if (height < 1) luaL_argerror(L, first + 3, "height must be at least 1");
}

// capture([x, y, width, height]) -> Buffer with the PNG; capture(path [, x, y, width, height]) -> the file's path.
int capture(lua_State* L) {
    const auto context = LibContext::fromState(L);
    int x, y, width, height;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const std::string path = lua_tostring(L, 1);
        regionArgs(L, 2, x, y, width, height);
        Poco::Path target(path);
        if (target.isRelative() && !context->remoteFolder().empty())
            target = Poco::Path(Poco::Path(context->remoteFolder()), target);
        const std::string written = context->libs().screen().captureToFile(target.toString(), x, y, width, height);
        lua_pushstring(L, written.c_str());
        return 1;
    }
    regionArgs(L, 1, x, y, width, height);
    ByteBuffer::push(L, std::make_unique<ByteBuffer>(context->libs().screen().capturePng(x, y, width, height)));
    return 1;
}

} // namespace

int openScreen(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"capture", &luaEntry<&capture>},
        {"size", &luaEntry<&size>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
