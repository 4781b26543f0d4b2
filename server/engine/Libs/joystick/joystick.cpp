// The joystick library: the virtual device's axes and throttle, and a range mapping for scripts.
//
//   libs.joystick.look(x, y)  libs.joystick.rotate(x, y)   -- 16-bit axes
//   libs.joystick.throttle(v)                                -- 8-bit
//   local axis = libs.joystick.normalize(value, 0, 100, -32768, 32767)
//
// Only the virtual HID device has a joystick: with legacy input the calls do nothing.

#include "Input/InputBuilder.h"
#include "Libs/LibContext.h"
#include "Libs/LibInput.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/joystick/Joystick.h"

#include <algorithm>
#include <cmath>

namespace Quenlor {

namespace {

int look(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int x = static_cast<int>(luaL_checkinteger(L, 1));
    const int y = static_cast<int>(luaL_checkinteger(L, 2));
    auto builder = LibInput::builder(*context);
    builder->joystickLook(x, y);
    builder->flush();
    return 0;
}

int rotate(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int x = static_cast<int>(luaL_checkinteger(L, 1));
    const int y = static_cast<int>(luaL_checkinteger(L, 2));
    auto builder = LibInput::builder(*context);
    builder->joystickRotate(x, y);
    builder->flush();
    return 0;
}

int throttle(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int value = static_cast<int>(luaL_checkinteger(L, 1));
    auto builder = LibInput::builder(*context);
    builder->joystickThrottle(value);
    builder->flush();
    return 0;
}

int normalize(lua_State* L) {
    LibContext::fromState(L);
    int args[5];
    for (int i = 0; i < 5; ++i) args[i] = static_cast<int>(luaL_checkinteger(L, i + 1));
    lua_pushinteger(L, Joystick::normalize(args[0], args[1], args[2], args[3], args[4]));
    return 1;
}

} // namespace

int Joystick::normalize(int value, int inMin, int inMax, int outMin, int outMax) {
    if (inMax - inMin == 0) return outMin;
    value = std::min(value, inMax);
    value = std::max(value, inMin);
    // single precision: the product first, then the quotient, then the sum
    const float product = static_cast<float>(value - inMin) * static_cast<float>(outMax - outMin);
    const float f = product / static_cast<float>(inMax - inMin) + static_cast<float>(outMin);
    const float rounded = f < 0 ? std::ceil(f - 0.5f) : std::floor(f + 0.5f);
    // beyond the int range only when the output range is: clamp before converting
    const double wide = std::clamp(static_cast<double>(rounded), -2147483648.0, 2147483647.0);
    int result = static_cast<int>(wide);
    result = std::min(result, outMax);
    result = std::max(result, outMin);
    return result;
}

int openJoystick(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"look", &luaEntry<&look>},
        {"rotate", &luaEntry<&rotate>},
        {"throttle", &luaEntry<&throttle>},
        {"normalize", &luaEntry<&normalize>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
