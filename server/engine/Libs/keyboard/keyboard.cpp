// The keyboard library: keys by name, key combinations, characters and text, typed on this desktop.
//
//   libs.keyboard.press("ctrl", "c")     -- ctrl down and up, then c down and up
//   libs.keyboard.stroke("ctrl", "c")    -- ctrl down, c down, c up, ctrl up: the combination
//   libs.keyboard.down("shift")  libs.keyboard.up("shift")
//   libs.keyboard.text("héllo 世界 🙂")   libs.keyboard.character(0x41)
//   libs.keyboard.iskey("f5")  libs.keyboard.ismodifier("lshift")
//   libs.keyboard.zoomin()  libs.keyboard.zoomout()   -- ctrl and the wheel
//
// Every call is delivered before it returns. Keys still held when the instance stops are released.

#include "Input/InputBuilder.h"
#include "Libs/LibContext.h"
#include "Libs/LibInput.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/keyboard/Keyboard.h"

#include <Poco/Thread.h>

#include <string>
#include <vector>

namespace Quenlor {

namespace {

// For each name in order: fetch the builder, apply, flush; the first faulty name stops the call.
template <typename Apply>
int eachName(lua_State* L, Apply apply) {
    const auto context = LibContext::fromState(L);
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        const std::string name = nameArgument(L, i);
        auto builder = LibInput::builder(*context);
        apply(*builder, name);
        builder->flush();
    }
    return 0;
}

int down(lua_State* L) {
    LibContext::fromState(L)->libs().input().noteHeld();
    return eachName(L, [](InputBuilder& b, const std::string& name) { b.keyDown(name); });
}

int up(lua_State* L) {
    return eachName(L, [](InputBuilder& b, const std::string& name) { b.keyUp(name); });
}

int press(lua_State* L) {
    return eachName(L, [](InputBuilder& b, const std::string& name) { b.keyPress(name); });
}

int stroke(lua_State* L) {
    const auto context = LibContext::fromState(L);
    std::vector<std::string> names;
    for (int i = 1, count = lua_gettop(L); i <= count; ++i) names.push_back(nameArgument(L, i));
    if (names.empty()) {
        Poco::Thread::sleep(Keyboard::strokeHoldMs);
        return 0;
    }
    context->libs().input().noteHeld();
    Keyboard::stroke(*LibInput::builder(*context), names);
    return 0;
}

int character(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const int code = static_cast<int>(luaL_checkinteger(L, 1));
    auto builder = LibInput::builder(*context);
    builder->character(code & 0xFFFF);
    builder->flush();
    return 0;
}

int text(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string value = nameArgument(L, 1);
    auto builder = LibInput::builder(*context);
    builder->text(value);
    builder->flush();
    return 0;
}

int test(lua_State* L) {
    const auto context = LibContext::fromState(L);
    auto builder = LibInput::builder(*context);
    builder->keyPress("lwin");
    builder->flush();
    return 0;
}

int ismodifier(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string name = nameArgument(L, 1);
    lua_pushboolean(L, LibInput::builder(*context)->isModifier(name));
    return 1;
}

int iskey(lua_State* L) {
    const auto context = LibContext::fromState(L);
    const std::string name = nameArgument(L, 1);
    lua_pushboolean(L, LibInput::builder(*context)->keyCode(name) >= 0);
    return 1;
}

int zoom(lua_State* L, int notches) {
    const auto context = LibContext::fromState(L);
    Keyboard::zoom(*LibInput::builder(*context), notches);
    return 0;
}

int zoomin(lua_State* L) { return zoom(L, 1); }

int zoomout(lua_State* L) { return zoom(L, -1); }

} // namespace

void Keyboard::stroke(InputBuilder& builder, const std::vector<std::string>& names) {
    std::vector<std::string> modifiers, keys;
    for (const std::string& name : names) (builder.isModifier(name) ? modifiers : keys).push_back(name);
    auto release = [&] {
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) builder.keyUp(*k);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) builder.keyUp(*m);
        builder.flush();
    };
    try {
        for (const std::string& name : modifiers) builder.keyDown(name);
        for (const std::string& name : keys) builder.keyDown(name);
        builder.flush();
        Poco::Thread::sleep(strokeHoldMs);
    } catch (...) {
        // Whatever went down comes up again: no modifier stays stuck after a failed combination.
        try {
            release();
        } catch (...) {
        }
        throw;
    }
    release();
}

void Keyboard::zoom(InputBuilder& builder, int notches) {
    builder.keyDown("ctrl");
    builder.flush();
    try {
        builder.vscroll(notches);
        builder.flush();
    } catch (...) {
        builder.keyUp("ctrl");
        builder.flush();
        throw;
    }
    builder.keyUp("ctrl");
    builder.flush();
}

lua_CFunction Keyboard::zoomIn() { return &luaEntry<&zoomin>; }

lua_CFunction Keyboard::zoomOut() { return &luaEntry<&zoomout>; }

int openKeyboard(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"down", &luaEntry<&down>},
        {"up", &luaEntry<&up>},
        {"press", &luaEntry<&press>},
        {"stroke", &luaEntry<&stroke>},
        {"character", &luaEntry<&character>},
        {"char", &luaEntry<&character>},
        {"text", &luaEntry<&text>},
        {"test", &luaEntry<&test>},
        {"ismodifier", &luaEntry<&ismodifier>},
        {"iskey", &luaEntry<&iskey>},
        {"zoomin", &luaEntry<&zoomin>},
        {"zoomout", &luaEntry<&zoomout>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
