// The keyboard layout of an X display: virtual keys to scan codes through the keycodes of their
// keysyms, characters to the key and shift level that type them in the first group.

#include "platform/HidDevice.h"
#include "platform/linux/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <mutex>

namespace Quenlor::Platform {

namespace {

class X11KeyboardLayout : public KeyboardLayout {
public:
    explicit X11KeyboardLayout(std::string display) : _name(std::move(display)) {}
    ~X11KeyboardLayout() override {
        if (_display) XCloseDisplay(_display);
    }

    int scanCode(int vk) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!connect()) return 0;
        for (unsigned long symbol : X11Keys::keysymsOf(vk)) {
            const KeyCode code = XKeysymToKeycode(_display, symbol);
            if (code) return X11Keys::scanCodeOfKeycode(code);
        }
        return 0;
    }

    int keyForCharacter(int c) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!connect() || c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        const KeySym wanted = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(_display, &minCode, &maxCode);
        // levels: plain, Shift, AltGr, AltGr with Shift
        static const int shiftOfLevel[] = {0, 1, 6, 7};
        for (int level = 0; level < 4; ++level) {
            for (int code = minCode; code <= maxCode; ++code) {
                if (XkbKeycodeToKeysym(_display, static_cast<KeyCode>(code), 0, level) != wanted) continue;
                const int vk = X11Keys::virtualKeyOf(XkbKeycodeToKeysym(_display, static_cast<KeyCode>(code), 0, 0));
                if (vk) return vk | (shiftOfLevel[level] << 8);
            }
        }
        return -1;
    }

private:
    bool connect() {
        if (_display) return true;
        _display = XOpenDisplay(_name.empty() ? nullptr : _name.c_str());
        return _display != nullptr;
    }

    std::mutex _mutex;
    std::string _name;
    Display* _display = nullptr;
};

} // namespace

std::shared_ptr<KeyboardLayout> KeyboardLayout::create(const std::string& display) {
    return std::make_shared<X11KeyboardLayout>(display);
}

} // namespace Quenlor::Platform
