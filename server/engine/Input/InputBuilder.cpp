/*
 * The shared part of every input builder: the name tables and their lookup, UTF-8 to UTF-16
 * conversion, and operations composed from the pure virtual ones. The key and button tables are
 * static maps built on first use and shared by all builders. text, moveBy, click and doubleClick
 * only call other virtual operations, so a subclass's own versions queue the events. The joystick
 * and digitizer operations do nothing unless a builder overrides them.
 */
#include "Input/InputBuilder.h"

#include "platform/SystemInput.h"

#include <Poco/NumberParser.h>

#include <initializer_list>
#include <utility>

namespace Quenlor {

namespace {

using Names = std::initializer_list<const char*>;

// emplace keeps the first code given for a name, so a name listed twice would resolve to its
// earlier code.
void add(std::map<std::string, int>& table, int code, Names names) {
    for (const char* name : names) table.emplace(name, code);
}

std::map<std::string, int> buildKeyNames() {
    std::map<std::string, int> t;
    add(t, -1, {"none"});
    add(t, 8, {"backdelete", "backspace", "back"});
    add(t, 9, {"tab"});
    add(t, 12, {"clear"});
    add(t, 13, {"enter", "return"});
    add(t, 16, {"shift"});
    add(t, 17, {"ctrl", "control"});
    add(t, 19, {"pause"});
    add(t, 20, {"capslock", "capital"});
    add(t, 21, {"kana", "hangeul", "hangul"});
    add(t, 23, {"junja"});
    add(t, 24, {"final"});
    add(t, 25, {"hanja", "kanji"});
    add(t, 27, {"esc", "escape"});
    add(t, 28, {"convert"});
    add(t, 29, {"nonconvert"});
    add(t, 30, {"accept"});
    add(t, 31, {"modechange"});
    add(t, 32, {"blank", "space"});
    add(t, 33, {"pgup", "pageup", "prior"});
    add(t, 34, {"pgdown", "pagedown", "next"});
    add(t, 35, {"end"});
    add(t, 36, {"home"});
    add(t, 37, {"left"});
    add(t, 38, {"up"});
    add(t, 39, {"right"});
    add(t, 40, {"down"});
    add(t, 41, {"select"});
    add(t, 43, {"execute"});
    add(t, 44, {"print", "snapshot"});
    add(t, 45, {"insert"});
    add(t, 46, {"del", "forwarddelete", "delete"});
    add(t, 47, {"help"});
    // Each digit gets three spellings: "d5", "digit5" and "5" all give 48 + 5 = 53. The bare digit
    // therefore never reaches resolve's numeric fallback.
    for (int d = 0; d <= 9; ++d) {
        const std::string digit = std::to_string(d);
        t.emplace("d" + digit, 48 + d);
        t.emplace("digit" + digit, 48 + d);
        t.emplace(digit, 48 + d);
    }
    // Letters a to z give 65 to 90, so "q" is 65 + 16 = 81. resolve lowercases first, so "Q" gives
    // the same code.
    for (char c = 'a'; c <= 'z'; ++c) t.emplace(std::string(1, c), 65 + (c - 'a'));
    add(t, 91, {"cmd", "command", "meta", "win", "windows", "leftcmd", "leftcommand", "leftmeta", "leftwin",
                "leftwindows", "lcmd", "lcommand", "lmeta", "lwin", "lwindows"});
    add(t, 92, {"rightcmd", "rightcommand", "rightmeta", "rightwin", "rightwindows", "rcmd", "rcommand", "rmeta",
                "rwin", "rwindows"});
    add(t, 93, {"apps"});
    add(t, 95, {"sleep"});
    for (int d = 0; d <= 9; ++d) {
        const std::string digit = std::to_string(d);
        // Keypad digits: "num7", "numpad7", "kp7" and "keypad7" all give 96 + 7 = 103. A bare
        // "num" is added further down with code 144.
        for (const char* prefix : {"num", "numpad", "kp", "keypad"}) t.emplace(prefix + digit, 96 + d);
    }
    const std::pair<int, const char*> numpad[] = {{106, "multiply"}, {107, "add"},      {108, "separator"},
                                                  {109, "subtract"}, {110, "decimal"}, {111, "divide"}};
    for (const auto& [code, op] : numpad) {
        // The empty prefix also enters the bare operator names, so "add" and "kpadd" both give
        // 107.
        for (const char* prefix : {"num", "numpad", "kp", "keypad", ""}) t.emplace(std::string(prefix) + op, code);
    }
    // Function keys count up from 112: "f1" is 112 and "f24" is 135.
    for (int f = 1; f <= 24; ++f) t.emplace("f" + std::to_string(f), 111 + f);
    add(t, 144, {"num", "numlock"});
    add(t, 145, {"scroll", "scrolllock"});
    add(t, 160, {"lshift", "leftshift"});
    add(t, 161, {"rshift", "rightshift"});
    add(t, 162, {"leftctrl", "lctrl", "lcontrol"});
    add(t, 163, {"rightctrl", "rightcontrol", "rctrl", "rcontrol"});
    add(t, 164, {"menu", "option", "alt", "leftoption", "leftalt", "leftmenu", "loption", "lalt", "lmenu"});
    add(t, 165, {"altgr", "rightoption", "rightalt", "rightmenu", "roption", "ralt", "rmenu"});
    // Each sequential block gives each next name the next code: browser_back is 166 through
    // browser_home at 172, and the later blocks count the same way from 180, 186, 219 and 246.
    int code = 166;
    for (const char* name : {"browser_back", "browser_forward", "browser_refresh", "browser_stop", "browser_search",
                             "browser_favorites", "browser_home"})
        t.emplace(name, code++);
    add(t, 173, {"mute", "volumemute", "volume_mute"});
    add(t, 174, {"volumedown", "volume_down"});
    add(t, 175, {"volumeup", "volume_up"});
    add(t, 176, {"medianext", "media_next_track"});
    add(t, 177, {"mediaprevious", "media_prev_track"});
    add(t, 178, {"mediastop", "media_stop"});
    add(t, 179, {"mediaplaypause", "media_play_pause"});
    code = 180;
    for (const char* name : {"launch_mail", "launch_media_select", "launch_app1", "launch_app2"}) t.emplace(name, code++);
    code = 186;
    for (const char* name : {"oem_1", "oem_plus", "oem_comma", "oem_minus", "oem_period", "oem_2", "oem_3"})
        t.emplace(name, code++);
    code = 219;
    for (const char* name : {"oem_4", "oem_5", "oem_6", "oem_7", "oem_8"}) t.emplace(name, code++);
    add(t, 226, {"oem_102"});
    add(t, 229, {"processkey"});
    add(t, 231, {"packet"});
    code = 246;
    for (const char* name : {"attn", "crsel", "exsel", "ereof", "play", "zoom", "noname", "pa1", "oem_clear"})
        t.emplace(name, code++);
    return t;
}

std::map<std::string, int> buildButtonNames() {
    return {{"none", -1}, {"left", 1}, {"right", 2}, {"center", 4}, {"middle", 4}, {"x1", 5}, {"x2", 6}};
}

} // namespace

InputBuilder::InputBuilder(std::shared_ptr<Platform::SystemInput> system) : _system(std::move(system)) {}

InputBuilder::~InputBuilder() = default;

const std::map<std::string, int>& InputBuilder::keyNames() {
    // A function-local static is built on the first call, with initialisation the language makes
    // thread-safe, and is then shared read-only.
    static const std::map<std::string, int> table = buildKeyNames();
    return table;
}

const std::map<std::string, int>& InputBuilder::buttonNames() {
    static const std::map<std::string, int> table = buildButtonNames();
    return table;
}

int InputBuilder::resolve(const std::map<std::string, int>& table, const std::string& name) {
    std::string lower = name;
    bool ascii = true;
    // Only ASCII A to Z are lowercased. Any byte from 0x80 up is kept as it is and marks the name
    // as non-ASCII.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    const auto found = table.find(lower);
    if (found != table.end()) return found->second;
    int number = 0;
    // Table names win over numbers: "5" gives 53 from the table, while "112", which is not a name,
    // parses to 112, and "1,000" parses to 1000.
    if (ascii && Poco::NumberParser::tryParse(name, number, ',')) return number;
    // Both tables define "none" as -1, so at finds it here and does not throw.
    return table.at("none");
}

int InputBuilder::keyCode(const std::string& name) { return resolve(keyNames(), name); }

int InputBuilder::buttonCode(const std::string& name) { return resolve(buttonNames(), name); }

// Works on the resolved code, so names and numbers count alike: "lshift", "alt" and "161" are
// modifiers, and so is the number "18".
bool InputBuilder::isModifier(const std::string& name) {
    switch (keyCode(name)) {
    case 16: case 17: case 18: case 91: case 92: case 160: case 161: case 162: case 163: case 164: case 165:
        return true;
    default:
        return false;
    }
}

std::u16string InputBuilder::toUtf16(const std::string& utf8) {
    std::u16string out;
    // UTF-16 never needs more units than the UTF-8 has bytes: four bytes give two units and a
    // malformed byte gives one, so the reserve covers the whole output.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xF4) {
            const std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t value = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            // Example: "é" is C3 A9. The mask leaves 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
            for (; k < need && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) value = (value << 6) | (p[i + k] & 0x3F);
            if (k == need) {
                const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                // Overlong forms, values above U+10FFFF and surrogate values become U+FFFD but
                // still consume the whole sequence. For example, E0 80 80 decodes to 0, which is
                // below 0x800, and yields one replacement.
                if (value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) cp = value;
                length = need;
            } else {
                length = k;   // a cut sequence: one replacement, go on after what was read
            }
        }
        i += length;
        // Code points above U+FFFF become a pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 +
        // 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

InputBuilder& InputBuilder::text(const std::string& utf8) {
    // Each unit goes through the virtual character, so a surrogate pair arrives as two calls, high
    // half first.
    for (const char16_t unit : toUtf16(utf8)) character(unit);
    return *this;
}

InputBuilder& InputBuilder::moveBy(int dx, int dy) {
    // With the base cursorPosition this reads the live pointer, so a move that is queued but not
    // yet flushed is not counted. After a failed read the target is measured from 0, 0.
    const CursorPoint at = cursorPosition();
    return moveTo(at.x + dx, at.y + dy);
}

InputBuilder& InputBuilder::click(const std::string& name) {
    // Down, then up, both through the virtual button operations and queued in order; nothing is
    // sent before flush.
    buttonDown(name);
    return buttonUp(name);
}

InputBuilder& InputBuilder::doubleClick(const std::string& name) {
    click(name);
    return click(name);
}

// Builders without joystick or pen support inherit these, which drop the input and return the
// builder so call chains go on.
InputBuilder& InputBuilder::joystickLook(int, int) { return *this; }
InputBuilder& InputBuilder::joystickRotate(int, int) { return *this; }
InputBuilder& InputBuilder::joystickThrottle(int) { return *this; }
InputBuilder& InputBuilder::digitizerStatus(const std::string&) { return *this; }
InputBuilder& InputBuilder::digitizerMoveTo(int, int) { return *this; }
InputBuilder& InputBuilder::digitizerMoveBy(int, int) { return *this; }

CursorPoint InputBuilder::cursorPosition() {
    Platform::InputPoint point;
    // A null system and a failed read both give the default 0, 0.
    if (!_system || !_system->cursorPosition(point)) return {};
    return {point.x, point.y};
}

void InputBuilder::releaseHeld() {
    if (_system) _system->releaseAll();
}

} // namespace Quenlor
