// System input on an X display through the XTEST extension.
//
// Virtual keys become the keycodes of their keysyms; a character on a key's Shift level is typed with
// Shift. Any other character is typed on a spare keycode (one the server's map leaves empty), each of
// which holds two characters, the second on its Shift level: several characters are mapped per round
// trip, the round trip ends once the server has sent every client its mapping notify, and a place is
// only mapped again once the client that received its key had time to look the key up. Spare keycodes
// keep their characters (typing one again needs no remapping) until everything is released. Absolute coordinates cover the whole X screen; wheels are
// buttons 4 to 7, the extra buttons 8 and 9. One connection, opened on first use and again after the
// display went away.

#include "platform/SystemInput.h"
#include "platform/linux/X11Keys.h"

#include <Poco/Logger.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Quenlor::Platform {

namespace {

namespace F = InputFlags;

// The keysym that types one Unicode character, 0 for control characters without a key.
KeySym keysymOfCharacter(char32_t c) {
    switch (c) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
    }
    if (c < 0x20 || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return 0;
    if (c < 0x100) return c;   // Latin-1 keysyms are the code points
    return 0x01000000 | c;
}

int ignoreXError(Display*, XErrorEvent*) {
    // A refused request (a keycode the map no longer has) costs that event, not the program.
    return 0;
}

int onIOError(Display*) { return 0; }

// One key or button event in the order of the records.
struct Step {
    enum Kind { KeyStep, ShiftStep, SymbolStep, RelativeMove, AbsoluteMove, ButtonStep } kind;
    bool press = false;
    int a = 0;            // keycode, button, dx or x
    int b = 0;            // dy or y
    KeySym symbol = 0;    // Symbol: typed on a spare keycode
};

class XTestSystemInput : public SystemInput {
public:
    explicit XTestSystemInput(std::string display)
        : _name(std::move(display)), _logger(Poco::Logger::get("SystemInput")) {}

    ~XTestSystemInput() override {
        std::lock_guard<std::mutex> lock(_mutex);
        releaseLocked();
        disconnect();
    }

    bool available() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return connect();
    }

    std::string unavailableReason() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return connect() ? std::string() : _reason;
    }

    void send(const std::vector<InputRecord>& records) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!connect()) return;
        std::vector<Step> steps;
        steps.reserve(records.size() + 4);
        for (const InputRecord& r : records) translate(r, steps);
        run(steps);
        XSync(_display, False);
        drainEvents();
    }

    bool cursorPosition(InputPoint& point) override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!connect()) return false;
        Window root, child;
        int rootX, rootY, winX, winY;
        unsigned int mask;
        if (!XQueryPointer(_display, DefaultRootWindow(_display), &root, &child, &rootX, &rootY, &winX, &winY, &mask) ||
            _broken)
            return false;
        point = {rootX, rootY};
        return true;
    }

    InputPoint screenSize() override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!connect()) return {};
        const int screen = DefaultScreen(_display);
        return {DisplayWidth(_display, screen), DisplayHeight(_display, screen)};
    }

    void releaseAll() override {
        std::lock_guard<std::mutex> lock(_mutex);
        releaseLocked();
    }

private:
    // One place for a character: a spare keycode's plain level (0) or its Shift level (1).
    struct Slot {
        KeyCode code = 0;
        int level = 0;
        KeySym symbol = 0;
        std::chrono::steady_clock::time_point used{};
        std::uint64_t batch = 0;
    };

    // How long a spare keycode keeps its character after its key was sent, so the receiving client
    // looks the key up in the map it was sent with before the keycode is mapped again.
    static constexpr std::chrono::milliseconds reuseAge{75};

    static void onConnectionLost(Display*, void* self) {
        // Xlib would end the program after this; returning keeps it, and the next call connects again.
        static_cast<XTestSystemInput*>(self)->_broken = true;
    }

    bool connect() {
        if (_display && !_broken) return true;
        if (_display) {
            _logger.warning("the X display went away; input waits for it to come back");
            // Xlib marked the connection broken: closing it only frees it, nothing is sent
            XCloseDisplay(_display);
            _display = nullptr;
            _broken = false;
            _slots.clear();
            _heldKeys.clear();
            _heldButtons.clear();
        }
        Display* display = XOpenDisplay(_name.empty() ? nullptr : _name.c_str());
        if (!display) return unavailable("no display");
        int event, error, major, minor;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            XCloseDisplay(display);
            return unavailable("no XTEST extension on the display");
        }
        static std::once_flag handler;
        std::call_once(handler, [] {
            XSetErrorHandler(&ignoreXError);
            // Xlib's own handler ends the program; this one returns, and what happens next is decided
            // per connection: ours goes on, any other connection still ends the program as before.
            XSetIOErrorHandler(&onIOError);
        });
        XSetIOErrorExitHandler(display, &XTestSystemInput::onConnectionLost, this);
        _display = display;
        _reason.clear();
        if (_warned) _logger.information("input reaches the X display again");
        _warned = false;
        readKeymap();
        return true;
    }

    bool unavailable(const std::string& reason) {
        _reason = reason;
        if (!_warned) {
            _logger.warning(reason + ": input is dropped until a display can be reached");
            _warned = true;
        }
        return false;
    }

    void disconnect() {
        if (_display) XCloseDisplay(_display);
        _display = nullptr;
        _broken = false;
    }

    // The level-0 keycode of every keysym, and the keycodes the map leaves empty.
    void readKeymap() {
        _keycodes.clear();
        _slots.clear();
        int minKeycode = 0, maxKeycode = 0;
        XDisplayKeycodes(_display, &minKeycode, &maxKeycode);
        int perKeycode = 0;
        KeySym* map = XGetKeyboardMapping(_display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                          &perKeycode);
        if (!map) return;
        std::unordered_map<KeySym, KeyCode> shifted;
        std::vector<KeyCode> spare;
        for (int code = minKeycode; code <= maxKeycode; ++code) {
            const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - minKeycode) * perKeycode;
            bool empty = true;
            for (int level = 0; level < perKeycode; ++level) empty = empty && symbols[level] == NoSymbol;
            if (empty) {
                // keycode 8 is below every real key and often refused as a key; the others serve
                if (code > 8) spare.push_back(static_cast<KeyCode>(code));
            } else if (symbols[0] != NoSymbol) {
                _keycodes.emplace(symbols[0], static_cast<KeyCode>(code));
                if (perKeycode > 1 && symbols[1] != NoSymbol && symbols[1] != symbols[0])
                    shifted.emplace(symbols[1], static_cast<KeyCode>(code));
            }
        }
        XFree(map);
        // a character on the Shift level of a key is typed with Shift, unless it has a key of its own
        _shiftKey = 0;
        const auto shift = _keycodes.find(XK_Shift_L);
        if (shift != _keycodes.end()) _shiftKey = shift->second;
        _shifted.clear();
        for (const auto& [symbol, code] : shifted)
            if (!_keycodes.count(symbol)) _shifted.emplace(symbol, code);
        // Each spare keycode holds two characters, the second typed with Shift (when there is a Shift
        // key); plain levels are taken first.
        for (KeyCode code : spare) _slots.push_back(Slot{code, 0, 0, {}, 0});
        if (_shiftKey)
            for (KeyCode code : spare)
                _slots.push_back(Slot{code, 1, 0, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(1)), 0});
    }

    void translate(const InputRecord& r, std::vector<Step>& steps) {
        if (r.kind == InputRecord::Kind::Keyboard) {
            const bool press = !(r.flags & F::KeyUp);
            if (r.flags & F::KeyUnicode) {
                translateUnit(r.scan, press, steps);
                return;
            }
            for (KeySym symbol : X11Keys::keysymsOf(r.vk)) {
                const auto found = _keycodes.find(symbol);
                if (found != _keycodes.end()) {
                    steps.push_back({Step::KeyStep, press, found->second, 0, 0});
                    return;
                }
            }
            const auto symbols = X11Keys::keysymsOf(r.vk);
            // A key the map has no keycode for is typed on a spare keycode, like a character.
            if (!symbols.empty()) steps.push_back({Step::SymbolStep, press, 0, 0, symbols.front()});
            return;
        }
        if (r.flags & F::MouseMove) {
            if (r.flags & F::MouseAbsolute) {
                const int screen = DefaultScreen(_display);
                const int width = DisplayWidth(_display, screen);
                const int height = DisplayHeight(_display, screen);
                // back from 0..65535 over the screen to pixels (the nearest one: the forward mapping truncated)
                const long x = std::lround((static_cast<double>(r.dx) - 1) * width / 65536.0);
                const long y = std::lround((static_cast<double>(r.dy) - 1) * height / 65536.0);
                steps.push_back({Step::AbsoluteMove, false, static_cast<int>(std::clamp<long>(x, 0, width - 1)),
                                 static_cast<int>(std::clamp<long>(y, 0, height - 1)), 0});
            } else {
                steps.push_back({Step::RelativeMove, false, r.dx, r.dy, 0});
            }
        }
        const std::pair<std::uint32_t, int> buttons[] = {
            {F::MouseLeftDown, 1}, {F::MouseLeftUp, -1}, {F::MouseRightDown, 3}, {F::MouseRightUp, -3},
            {F::MouseMiddleDown, 2}, {F::MouseMiddleUp, -2}};
        for (const auto& [flag, button] : buttons)
            if (r.flags & flag) steps.push_back({Step::ButtonStep, button > 0, std::abs(button), 0, 0});
        if (r.flags & (F::MouseXDown | F::MouseXUp)) {
            // the extra buttons 1 and 2 are X buttons 8 and 9; other numbers have no button
            const int button = r.mouseData == 1 ? 8 : r.mouseData == 2 ? 9 : 0;
            if (button && (r.flags & F::MouseXDown)) steps.push_back({Step::ButtonStep, true, button, 0, 0});
            if (button && (r.flags & F::MouseXUp)) steps.push_back({Step::ButtonStep, false, button, 0, 0});
        }
        if (r.flags & F::MouseWheel) wheel(_verticalRest, r.mouseData, 4, 5, steps);
        if (r.flags & F::MouseHWheel) wheel(_horizontalRest, r.mouseData, 7, 6, steps);
    }

    // Whole notches become clicks of the wheel's buttons; parts of a notch wait for the rest.
    static void wheel(int& rest, int amount, int positive, int negative, std::vector<Step>& steps) {
        long long total = static_cast<long long>(rest) + amount;
        long long notches = total / F::WheelDelta;
        rest = static_cast<int>(total % F::WheelDelta);
        const int button = notches > 0 ? positive : negative;
        // a runaway amount is cut to what anyone scrolls at once
        notches = std::min<long long>(std::llabs(notches), 1000);
        for (long long i = 0; i < notches; ++i) {
            steps.push_back({Step::ButtonStep, true, button, 0, 0});
            steps.push_back({Step::ButtonStep, false, button, 0, 0});
        }
    }

    // A UTF-16 unit of a Unicode record: the two halves of a surrogate pair make one character, typed
    // with the second half's press and release.
    void translateUnit(std::uint16_t unit, bool press, std::vector<Step>& steps) {
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (press) _pendingHigh = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (press) {
                if (!_pendingHigh) return;   // a low half alone types nothing
                _pair = 0x10000 + ((static_cast<char32_t>(_pendingHigh) - 0xD800) << 10) + (unit - 0xDC00);
                _pendingHigh = 0;
            }
            if (!_pair) return;
            c = _pair;
            if (!press) _pair = 0;
        } else {
            _pendingHigh = 0;
        }
        const KeySym symbol = keysymOfCharacter(c);
        if (!symbol) return;
        const auto found = _keycodes.find(symbol);
        if (found != _keycodes.end()) {
            steps.push_back({Step::KeyStep, press, found->second, 0, 0});
            return;
        }
        const auto onShift = _shifted.find(symbol);
        if (onShift != _shifted.end() && _shiftKey) {
            // Shift goes down with the key and up after it, unless something else holds it already
            if (press) {
                steps.push_back({Step::ShiftStep, true, _shiftKey, 0, 0});
                steps.push_back({Step::KeyStep, true, onShift->second, 0, 0});
            } else {
                steps.push_back({Step::KeyStep, false, onShift->second, 0, 0});
                steps.push_back({Step::ShiftStep, false, _shiftKey, 0, 0});
            }
            return;
        }
        steps.push_back({Step::SymbolStep, press, 0, 0, symbol});
    }

    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            switch (step.kind) {
            case Step::KeyStep: key(static_cast<KeyCode>(step.a), step.press); break;
            case Step::ShiftStep:
                if (step.press && !_heldKeys.count(static_cast<KeyCode>(step.a))) {
                    key(static_cast<KeyCode>(step.a), true);
                    _shiftOurs = true;
                } else if (!step.press && _shiftOurs) {
                    key(static_cast<KeyCode>(step.a), false);
                    _shiftOurs = false;
                }
                break;
            case Step::SymbolStep: {
                Slot* slot = mapped(step.symbol);
                if (!slot && step.press) {
                    mapAhead(steps, i);
                    slot = mapped(step.symbol);
                }
                if (slot) typeOnSlot(*slot, step.press);
                else if (step.press) _logger.warning("no spare keycode left to type a character: dropped");
                break;
            }
            case Step::RelativeMove: XTestFakeRelativeMotionEvent(_display, step.a, step.b, CurrentTime); break;
            case Step::AbsoluteMove: XTestFakeMotionEvent(_display, DefaultScreen(_display), step.a, step.b, CurrentTime); break;
            case Step::ButtonStep:
                XTestFakeButtonEvent(_display, static_cast<unsigned>(step.a), step.press ? True : False, CurrentTime);
                if (step.press) _heldButtons.insert(step.a);
                else _heldButtons.erase(step.a);
                break;
            }
        }
    }

    void key(KeyCode code, bool press) {
        XTestFakeKeyEvent(_display, code, press ? True : False, CurrentTime);
        if (press) _heldKeys.insert(code);
        else _heldKeys.erase(code);
    }

    Slot* mapped(KeySym symbol) {
        for (Slot& slot : _slots)
            if (slot.symbol == symbol) return &slot;
        return nullptr;
    }

    // The key of a slot with Shift as its level wants it: Shift pressed for the Shift level, a held
    // Shift let go for the plain one; put back as it was after the key's release.
    void typeOnSlot(Slot& slot, bool press) {
        slot.used = std::chrono::steady_clock::now();
        if (!press) {
            key(slot.code, false);
            const auto restore = _shiftRestore.find(slot.code);
            if (restore != _shiftRestore.end()) {
                key(_shiftKey, restore->second);
                _shiftRestore.erase(restore);
            }
            return;
        }
        const bool shiftDown = _shiftKey && _heldKeys.count(_shiftKey);
        if (slot.level == 1 && !shiftDown) {
            key(_shiftKey, true);
            _shiftRestore[slot.code] = false;
        } else if (slot.level == 0 && shiftDown) {
            key(_shiftKey, false);
            _shiftRestore[slot.code] = true;
        }
        key(slot.code, true);
    }

    // The two characters of a spare keycode, as its slots hold them now.
    void writeKeycode(KeyCode code) {
        KeySym levels[2] = {NoSymbol, NoSymbol};
        for (const Slot& slot : _slots)
            if (slot.code == code) levels[slot.level] = slot.symbol ? slot.symbol : NoSymbol;
        // alone on its keycode, a character is the same with and without Shift
        if (levels[1] == NoSymbol) levels[1] = levels[0];
        if (levels[0] == NoSymbol) levels[0] = levels[1];
        XChangeKeyboardMapping(_display, code, 2, levels, 1);
    }

    // Maps the symbols the steps from first on need, up to a third of the spare keycodes, in one round
    // trip: the keycodes of the two rounds before stay as they were for a client still looking them up.
    void mapAhead(const std::vector<Step>& steps, std::size_t first) {
        if (_slots.empty()) return;
        ++_batch;
        const std::size_t limit = std::max<std::size_t>(1, _slots.size() / 3);
        std::vector<KeySym> wanted;
        for (std::size_t i = first; i < steps.size() && wanted.size() < limit; ++i) {
            if (steps[i].kind != Step::SymbolStep) continue;
            const KeySym symbol = steps[i].symbol;
            if (std::find(wanted.begin(), wanted.end(), symbol) != wanted.end()) continue;
            bool present = false;
            for (Slot& slot : _slots) {
                if (slot.symbol == symbol) {
                    slot.batch = _batch;   // still needed: not given away in this round
                    present = true;
                }
            }
            if (!present) wanted.push_back(symbol);
        }
        std::vector<Slot*> chosen;
        for (std::size_t n = 0; n < wanted.size(); ++n) {
            Slot* oldest = nullptr;
            for (Slot& slot : _slots) {
                if (slot.batch == _batch || _heldKeys.count(slot.code)) continue;
                if (!oldest || slot.used < oldest->used) oldest = &slot;
            }
            if (!oldest) break;
            oldest->batch = _batch;
            chosen.push_back(oldest);
        }
        if (chosen.empty()) return;
        // A keycode is mapped again only once its last key had time to be looked up.
        std::chrono::steady_clock::time_point latest{};
        for (const Slot* slot : chosen) latest = std::max(latest, slot->used);
        const auto ready = latest + reuseAge;
        if (latest.time_since_epoch().count() != 0 && ready > std::chrono::steady_clock::now()) {
            XFlush(_display);
            std::this_thread::sleep_until(ready);
        }
        std::set<KeyCode> changed;
        for (std::size_t n = 0; n < chosen.size(); ++n) {
            chosen[n]->symbol = wanted[n];
            changed.insert(chosen[n]->code);
        }
        for (KeyCode code : changed) writeKeycode(code);
        // The server sends every client its mapping notify before it answers the sync.
        XSync(_display, False);
        drainEvents();
    }

    void releaseLocked() {
        _shiftOurs = false;
        _shiftRestore.clear();
        _pendingHigh = 0;
        _pair = 0;
        _verticalRest = _horizontalRest = 0;
        if (!_display || _broken) {
            _heldKeys.clear();
            _heldButtons.clear();
            return;
        }
        for (KeyCode code : _heldKeys) XTestFakeKeyEvent(_display, code, False, CurrentTime);
        for (int button : _heldButtons) XTestFakeButtonEvent(_display, static_cast<unsigned>(button), False, CurrentTime);
        _heldKeys.clear();
        _heldButtons.clear();
        // Give the spare keycodes back empty, once their last keys had time to be looked up.
        std::chrono::steady_clock::time_point latest{};
        bool restore = false;
        for (const Slot& slot : _slots) {
            if (!slot.symbol) continue;
            restore = true;
            latest = std::max(latest, slot.used);
        }
        if (restore) {
            XFlush(_display);
            std::this_thread::sleep_until(latest + reuseAge);
            std::set<KeyCode> codes;
            for (Slot& slot : _slots) {
                if (slot.symbol) codes.insert(slot.code);
                slot.symbol = 0;
            }
            for (KeyCode code : codes) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(_display, code, 2, none, 1);
            }
        }
        XSync(_display, False);
        drainEvents();
    }

    // Events this connection receives unasked (mapping notifies) are read and dropped.
    void drainEvents() {
        while (!_broken && XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }

    std::mutex _mutex;
    std::string _name;
    Poco::Logger& _logger;
    Display* _display = nullptr;
    bool _broken = false;
    bool _warned = false;
    std::string _reason;
    std::unordered_map<KeySym, KeyCode> _keycodes;
    std::unordered_map<KeySym, KeyCode> _shifted;
    KeyCode _shiftKey = 0;
    bool _shiftOurs = false;
    std::map<KeyCode, bool> _shiftRestore;   // per spare key held: Shift's state to put back after it   // Shift is down only for a character on the Shift level
    std::vector<Slot> _slots;
    std::uint64_t _batch = 0;
    std::set<KeyCode> _heldKeys;
    std::set<int> _heldButtons;
    std::uint16_t _pendingHigh = 0;
    char32_t _pair = 0;
    int _verticalRest = 0;
    int _horizontalRest = 0;
};

} // namespace

std::shared_ptr<SystemInput> SystemInput::create(const std::string& display) {
    return std::make_shared<XTestSystemInput>(display);
}

} // namespace Quenlor::Platform
