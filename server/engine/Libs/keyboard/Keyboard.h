#pragma once
// The key combination and the zoom shortcut of the keyboard library, shared with the mouse library.

#include <lua.hpp>

#include <string>
#include <vector>

namespace Quenlor {

class InputBuilder;

namespace Keyboard {

// How long a combination is held before it is released.
constexpr long strokeHoldMs = 50;

// Modifiers down, then the other keys, each in the given order; a pause; the other keys up in reverse,
// then the modifiers in reverse. Keys that went down come up again also when a step fails.
void stroke(InputBuilder& builder, const std::vector<std::string>& names);
// ctrl held around notches of the vertical wheel.
void zoom(InputBuilder& builder, int notches);
// keyboard.zoomin and keyboard.zoomout, which the mouse library shares.
lua_CFunction zoomIn();
lua_CFunction zoomOut();

} // namespace Keyboard

} // namespace Quenlor
