// The digitizer library: the virtual device's pen.
//
//   libs.digitizer.status("inrange")     -- "inrange", "tipswitch", anything else: neither
//   libs.digitizer.moveto(x, y)  libs.digitizer.moveby(dx, dy)   -- 16-bit device units
//
// Only the virtual HID device has a pen: with legacy input the calls do nothing.

#include "Input/InputBuilder.h"
#include "Libs/LibContext.h"
#include "Libs/LibInput.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"

#include <string>

namespace Quenlor {

namespace {

int moveto(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int x = static_cast<int>(luaL_checkinteger(L, 1));
    const int y = static_cast<int>(luaL_checkinteger(L, 2));
    auto builder = LibInput::builder(*context);
    builder->digitizerMoveTo(x, y);
    builder->flush();
    return 0;
}

int moveby(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int dx = static_cast<int>(luaL_checkinteger(L, 1));
    const int dy = static_cast<int>(luaL_checkinteger(L, 2));
    auto builder = LibInput::builder(*context);
    builder->digitizerMoveBy(dx, dy);
    builder->flush();
    return 0;
}

int status(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string name = nameArgument(L, 1);
    auto builder = LibInput::builder(*context);
    builder->digitizerStatus(name);
    builder->flush();
    return 0;
}

} // namespace

int openDigitizer(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"moveto", &luaEntry<&moveto>},
        {"moveby", &luaEntry<&moveby>},
        {"status", &luaEntry<&status>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
