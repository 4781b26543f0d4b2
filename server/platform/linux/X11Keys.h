#pragma once
// Virtual keys and X keysyms, and keycodes as scan codes: shared by the X input and keyboard layout.

#include <vector>

namespace Quenlor::Platform::X11Keys {

// The keysyms of a virtual key, the preferred first; none for keys X has no symbol for.
std::vector<unsigned long> keysymsOf(int vk);
// The virtual key of a keysym a key carries, 0 when none.
int virtualKeyOf(unsigned long keysym);
// The scan code (without the extended prefix) of an X keycode of the evdev keymap, 0 when none.
int scanCodeOfKeycode(int keycode);

} // namespace Quenlor::Platform::X11Keys
