// The mouse library: pointer moves, buttons and wheels on this desktop.
//
//   libs.mouse.moveraw(10, -5)        -- relative, as a mouse moves it (pointer acceleration applies)
//   libs.mouse.moveby(10, -5)         -- relative to where the pointer is, placed exactly
//   libs.mouse.moveto(640, 400)       -- pixels of the screen
//   libs.mouse.click()  libs.mouse.click("right")  libs.mouse.double("left")
//   libs.mouse.down("left")  libs.mouse.up("left")   -- names: left, right, middle (center), x1, x2
//   libs.mouse.vscroll(-3)  libs.mouse.hscroll(2)  -- notches; positive is up or right
//   local x, y = libs.mouse.position()
//
// Buttons still held when the instance stops are released.

#include "Input/InputBuilder.h"
#include "Libs/LibContext.h"
#include "Libs/LibInput.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/keyboard/Keyboard.h"

#include <string>

namespace Quenlor {

namespace {

template <typename Apply>
int withBuilder(lua_State* L, Apply apply) {
    const auto context = LibContext::fromState(L);
    auto builder = LibInput::builder(*context);
    apply(*builder);
    builder->flush();
    return 0;
}

// With no names the left button; otherwise each name in order, a flush after each.
template <typename Apply>
int eachButton(lua_State* L, Apply apply) {
    const auto context = LibContext::fromState(L);
    const int count = lua_gettop(L);
    if (count == 0) {
        auto builder = LibInput::builder(*context);
        apply(*builder, std::string("left"));
        builder->flush();
        return 0;
    }
    for (int i = 1; i <= count; ++i) {
        const std::string name = nameArgument(L, i);
        auto builder = LibInput::builder(*context);
        apply(*builder, name);
        builder->flush();
    }
    return 0;
}

int moveraw(lua_State* L) {
    const int dx = static_cast<int>(luaL_checkinteger(L, 1));
    const int dy = static_cast<int>(luaL_checkinteger(L, 2));
    return withBuilder(L, [&](InputBuilder& b) { b.moveRaw(dx, dy); });
}

int moveby(lua_State* L) {
    const int dx = static_cast<int>(luaL_checkinteger(L, 1));
    const int dy = static_cast<int>(luaL_checkinteger(L, 2));
    return withBuilder(L, [&](InputBuilder& b) { b.moveBy(dx, dy); });
}

int moveto(lua_State* L) {
    const int x = static_cast<int>(luaL_checkinteger(L, 1));
    const int y = static_cast<int>(luaL_checkinteger(L, 2));
    return withBuilder(L, [&](InputBuilder& b) { b.moveTo(x, y); });
}

int down(lua_State* L) {
    LibContext::fromState(L)->libs().input().noteHeld();
    return eachButton(L, [](InputBuilder& b, const std::string& name) { b.buttonDown(name); });
}

int up(lua_State* L) {
    return eachButton(L, [](InputBuilder& b, const std::string& name) { b.buttonUp(name); });
}

int click(lua_State* L) {
    return eachButton(L, [](InputBuilder& b, const std::string& name) { b.click(name); });
}

int doubleClick(lua_State* L) {
    return eachButton(L, [](InputBuilder& b, const std::string& name) { b.doubleClick(name); });
}

int dragbegin(lua_State* L) {
    return withBuilder(L, [](InputBuilder& b) { b.dragBegin(); });
}

int dragend(lua_State* L) {
    return withBuilder(L, [](InputBuilder& b) { b.dragEnd(); });
}

int vscroll(lua_State* L) {
    const int amount = static_cast<int>(luaL_checkinteger(L, 1));
    return withBuilder(L, [&](InputBuilder& b) { b.vscroll(amount); });
}

int hscroll(lua_State* L) {
    const int amount = static_cast<int>(luaL_checkinteger(L, 1));
    return withBuilder(L, [&](InputBuilder& b) { b.hscroll(amount); });
}

int position(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const CursorPoint at = LibInput::builder(*context)->cursorPosition();
    lua_pushinteger(L, at.x);
    lua_pushinteger(L, at.y);
    return 2;
}

int test(lua_State* L) {
    return withBuilder(L, [](InputBuilder& b) { b.click("left"); });
}

} // namespace

int openMouse(lua_State* L) {
    const luaL_Reg functions[] = {
        {"moveraw", &luaEntry<&moveraw>},
        {"moveby", &luaEntry<&moveby>},
        {"moveto", &luaEntry<&moveto>},
        {"down", &luaEntry<&down>},
        {"up", &luaEntry<&up>},
        {"click", &luaEntry<&click>},
        {"double", &luaEntry<&doubleClick>},
        {"dragbegin", &luaEntry<&dragbegin>},
        {"dragend", &luaEntry<&dragend>},
        {"vscroll", &luaEntry<&vscroll>},
        {"hscroll", &luaEntry<&hscroll>},
        {"zoomin", Keyboard::zoomIn()},
        {"zoomout", Keyboard::zoomOut()},
        {"position", &luaEntry<&position>},
        {"test", &luaEntry<&test>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
