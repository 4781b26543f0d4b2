/*
 * Turns keyboard, mouse, joystick, pen and consumer-key calls into payloads for the virtual HID
 * device. Each call updates the builder's record of that device and queues a payload holding a
 * snapshot of it. Nothing is sent until flush, which wraps each payload in the client's report
 * buffer. A key name goes from virtual key to scan code through the layout, then to a keyboard
 * usage through the table. Characters the layout cannot type are sent at once through a temporary
 * legacy builder. releaseHeld queues the all-up state and flushes it itself.
 */
#include "Input/WinHidInputBuilder.h"

#include "Input/HidClient.h"
#include "Input/WinLegacyInputBuilder.h"
#include "platform/HidDevice.h"
#include "platform/SystemInput.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace Quenlor {

namespace {

// Virtual keys for which usageOfKey adds 0x100 to the scan code before the table lookup.
bool isExtended(int vk) {
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 111 || vk == 163 || vk == 165;
}

// Little-endian: 0x1234 is written as 0x34, then 0x12.
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

WinHidInputBuilder::WinHidInputBuilder(std::shared_ptr<Platform::SystemInput> system, std::shared_ptr<HidClient> client,
                                       std::shared_ptr<Platform::KeyboardLayout> layout)
    : InputBuilder(std::move(system)), _client(std::move(client)), _layout(std::move(layout)) {}

WinHidInputBuilder::~WinHidInputBuilder() = default;

// The map is built on the first call; a scan code that is not in it gives 0.
std::uint8_t WinHidInputBuilder::usageOfScanCode(int scan) {
    static const std::unordered_map<int, std::uint8_t> table{
        {0x00, 0x32}, {0x01, 0x29}, {0x02, 0x1E}, {0x03, 0x1F}, {0x04, 0x20}, {0x05, 0x21}, {0x06, 0x22}, {0x07, 0x23},
        {0x08, 0x24}, {0x09, 0x25}, {0x0A, 0x26}, {0x0B, 0x27}, {0x0C, 0x2D}, {0x0D, 0x2E}, {0x0E, 0x2A}, {0x0F, 0x2B},
        {0x10, 0x14}, {0x11, 0x1A}, {0x12, 0x08}, {0x13, 0x15}, {0x14, 0x17}, {0x15, 0x1C}, {0x16, 0x18}, {0x17, 0x0C},
        {0x18, 0x12}, {0x19, 0x13}, {0x1A, 0x2F}, {0x1B, 0x30}, {0x1C, 0x28}, {0x1D, 0xE0}, {0x1E, 0x04}, {0x1F, 0x16},
        {0x20, 0x07}, {0x21, 0x09}, {0x22, 0x0A}, {0x23, 0x0B}, {0x24, 0x0D}, {0x25, 0x0E}, {0x26, 0x0F}, {0x27, 0x33},
        {0x28, 0x34}, {0x29, 0x35}, {0x2A, 0xE1}, {0x2B, 0x31}, {0x2C, 0x1D}, {0x2D, 0x1B}, {0x2E, 0x06}, {0x2F, 0x19},
        {0x30, 0x05}, {0x31, 0x11}, {0x32, 0x10}, {0x33, 0x36}, {0x34, 0x37}, {0x35, 0x38}, {0x36, 0xE5}, {0x37, 0x55},
        {0x38, 0xE2}, {0x39, 0x2C}, {0x3A, 0x39}, {0x3B, 0x3A}, {0x3C, 0x3B}, {0x3D, 0x3C}, {0x3E, 0x3D}, {0x3F, 0x3E},
        {0x40, 0x3F}, {0x41, 0x40}, {0x42, 0x41}, {0x43, 0x42}, {0x44, 0x43}, {0x45, 0x53}, {0x46, 0x47}, {0x47, 0x5F},
        {0x48, 0x60}, {0x49, 0x61}, {0x4A, 0x56}, {0x4B, 0x5C}, {0x4C, 0x5D}, {0x4D, 0x5E}, {0x4E, 0x57}, {0x4F, 0x59},
        {0x50, 0x5A}, {0x51, 0x5B}, {0x52, 0x62}, {0x53, 0x63}, {0x56, 0x64}, {0x57, 0x44}, {0x58, 0x45}, {0xBB, 0x46},
        {0x11C, 0x58}, {0x11D, 0xE4}, {0x135, 0x54}, {0x138, 0xE6}, {0x146, 0x00}, {0x147, 0x4A}, {0x148, 0x52},
        {0x149, 0x4B}, {0x14B, 0x50}, {0x14D, 0x4F}, {0x14F, 0x4D}, {0x150, 0x51}, {0x151, 0x4E}, {0x152, 0x49},
        {0x153, 0x4C}, {0x15B, 0xE3}, {0x15C, 0xE7}, {0x15D, 0x00}, {0x15E, 0x00}, {0x15F, 0x00}, {0x163, 0x00}};
    const auto found = table.find(scan);
    return found == table.end() ? 0 : found->second;
}

// A non-zero result sends key() down the consumer path instead of the keyboard path.
std::uint8_t WinHidInputBuilder::consumerUsage(int vk) {
    switch (vk) {
    case 173: return 0xE2;
    case 174: return 0xEA;
    case 175: return 0xE9;
    case 176: return 0xB5;
    case 177: return 0xB6;
    case 178: return 0xB7;
    case 179: return 0xCD;
    default: return 0;
    }
}

std::uint8_t WinHidInputBuilder::usageOfKey(int vk) {
    // Without a layout every key gets scan 0, so only the extended keys differ, as 0x100.
    int scan = _layout ? _layout->scanCode(vk) : 0;
    // Example: an extended key whose layout scan is 0x4B is looked up as 0x14B.
    if (isExtended(vk)) scan += 0x100;
    return usageOfScanCode(scan);
}

// The modifier bit of a usage (0xE0 to 0xE7), 0 for other keys.
static std::uint8_t modifierBit(std::uint8_t usage) {
    // Example: usage 0xE1 gives 1 << 1 = 0x02; usage 0x04 gives 0.
    return usage >= 0xE0 && usage <= 0xE7 ? static_cast<std::uint8_t>(1u << (usage - 0xE0)) : 0;
}

void WinHidInputBuilder::press(std::uint8_t usage, std::uint8_t modifiers) {
    // A key already down is not added again, so _pressed keeps one entry per usage, in press
    // order.
    if (std::find(_pressed.begin(), _pressed.end(), usage) == _pressed.end()) _pressed.push_back(usage);
    _modifiers |= modifiers;
    queueKeyboard();
}

void WinHidInputBuilder::release(std::uint8_t usage, std::uint8_t modifiers) {
    // Removes every copy of the usage; a key that is not held only re-queues the unchanged state.
    _pressed.erase(std::remove(_pressed.begin(), _pressed.end(), usage), _pressed.end());
    _modifiers &= static_cast<std::uint8_t>(~modifiers);
    queueKeyboard();
}

void WinHidInputBuilder::key(const std::string& name, bool down) {
    const int vk = keyCode(name);
    // The consumer value is ORed into _consumer on down and masked out on up, and only a consumer
    // payload is queued.
    if (const std::uint8_t consumer = consumerUsage(vk)) {
        if (down) _consumer |= consumer;
        else _consumer &= static_cast<std::uint8_t>(~consumer);
        queueConsumer();
        return;
    }
    // Modifier usages both enter _pressed and set their bit in _modifiers.
    const std::uint8_t usage = usageOfKey(vk);
    if (down) press(usage, modifierBit(usage));
    else release(usage, modifierBit(usage));
}

InputBuilder& WinHidInputBuilder::keyDown(const std::string& name) {
    key(name, true);
    return *this;
}

InputBuilder& WinHidInputBuilder::keyUp(const std::string& name) {
    key(name, false);
    return *this;
}

// Queues two keyboard payloads, the first with the key held and the second without it.
InputBuilder& WinHidInputBuilder::keyPress(const std::string& name) {
    key(name, true);
    key(name, false);
    return *this;
}

InputBuilder& WinHidInputBuilder::character(int c) {
    // c is cut to 16 bits before the lookup.
    const int found = _layout ? _layout->keyForCharacter(c & 0xFFFF) : -1;
    // A result of -1, or 0xFFFF in its low 16 bits, means the layout has no key for the character.
    if (found == -1 || (found & 0xFFFF) == 0xFFFF) {
        // the layout cannot type it: typed at once through the system's input, nothing queued
        WinLegacyInputBuilder legacy(system());
        legacy.character(c);
        legacy.flush();
        return *this;
    }
    // The low byte is the virtual key and the next byte is the shift state. Example: 0x0141 gives
    // vk 0x41 and shift 1, hence modifiers 0x02.
    const int vk = found & 0xFF;
    const int shift = (found >> 8) & 0xFF;
    std::uint8_t modifiers = 0;
    if (shift & 1) modifiers |= 0x02;
    if (shift & 2) modifiers |= 0x40;
    // Shift state 3 sets 0x02, 0x40 and 0x04.
    if ((shift & 3) == 3) modifiers |= 0x04;
    const std::uint8_t usage = usageOfKey(vk);
    press(usage, modifiers);
    release(usage, modifiers);
    return *this;
}

InputBuilder& WinHidInputBuilder::moveRaw(int dx, int dy) {
    // Only the low byte is kept: dx 300 becomes 44, and dx -3 stays -3.
    _dx = static_cast<std::int8_t>(dx & 0xFF);
    _dy = static_cast<std::int8_t>(dy & 0xFF);
    queueMouse();
    // Reset so later mouse payloads, such as button changes, carry no movement.
    _dx = _dy = 0;
    queueMouse();
    return *this;
}

InputBuilder& WinHidInputBuilder::moveTo(int x, int y) {
    // the primary screen is the one at 0, 0: here the whole screen of the system's input
    Platform::InputPoint size;
    if (system()) size = system()->screenSize();
    auto scale = [](int p, int extent) {
        // Example: x 959 on a screen 1920 wide gives 960 / 1920 * 32767, which truncates to 16383.
        // Without a screen size, p >= 0 gives 32767 and a negative p gives 0.
        double v = extent > 0 ? (static_cast<double>(p) + 1) / extent * 32767 : (p >= 0 ? 32767.0 : 0.0);
        v = std::min(v, 32767.0);
        // Negative values are only bounded here, and the low 16 bits are kept: x -5 gives -68,
        // which is written as 65468.
        v = std::max(v, -2147483648.0);
        return static_cast<std::uint16_t>(static_cast<int>(v) & 0xFFFF);
    };
    Payload p;
    p.length = 8;
    p.bytes[0] = AbsolutePointer;
    put16(p.bytes + 2, scale(x, size.x));
    put16(p.bytes + 4, scale(y, size.y));
    _queue.push_back(p);
    return *this;
}

void WinHidInputBuilder::button(const std::string& name, bool down) {
    const int code = buttonCode(name);
    // Button codes 1, 2 and 4 map to bits 0x01, 0x02 and 0x04. Any other code changes no bit but
    // still queues a mouse payload.
    const std::uint8_t bit = code == 1 ? 0x01 : code == 2 ? 0x02 : code == 4 ? 0x04 : 0;
    if (down) _buttons |= bit;
    else _buttons &= static_cast<std::uint8_t>(~bit);
    queueMouse();
}

InputBuilder& WinHidInputBuilder::buttonDown(const std::string& name) {
    button(name, true);
    return *this;
}

InputBuilder& WinHidInputBuilder::buttonUp(const std::string& name) {
    button(name, false);
    return *this;
}

InputBuilder& WinHidInputBuilder::vscroll(int amount) {
    // Wraps like moveRaw, and is reset the same way after the payload.
    _vwheel = static_cast<std::int8_t>(amount & 0xFF);
    queueMouse();
    _vwheel = 0;
    queueMouse();
    return *this;
}

InputBuilder& WinHidInputBuilder::hscroll(int amount) {
    _hwheel = static_cast<std::int8_t>(amount & 0xFF);
    queueMouse();
    _hwheel = 0;
    queueMouse();
    return *this;
}

// Drags need no state here: a button held between moves already drags.
InputBuilder& WinHidInputBuilder::dragBegin() { return *this; }

InputBuilder& WinHidInputBuilder::dragEnd() { return *this; }

InputBuilder& WinHidInputBuilder::joystickLook(int x, int y) {
    // Cast to 16 bits, so -1 becomes 0xFFFF. Each axis call queues all four axes and the throttle.
    _lookX = static_cast<std::uint16_t>(x);
    _lookY = static_cast<std::uint16_t>(y);
    queueJoystick();
    return *this;
}

InputBuilder& WinHidInputBuilder::joystickRotate(int x, int y) {
    _rotateX = static_cast<std::uint16_t>(x);
    _rotateY = static_cast<std::uint16_t>(y);
    queueJoystick();
    return *this;
}

InputBuilder& WinHidInputBuilder::joystickThrottle(int value) {
    _throttle = static_cast<std::uint8_t>(value);
    queueJoystick();
    return *this;
}

InputBuilder& WinHidInputBuilder::digitizerStatus(const std::string& status) {
    // Any other string gives 0.
    _penStatus = status == "inrange" ? 2 : status == "tipswitch" ? 1 : 0;
    queueDigitizer();
    return *this;
}

InputBuilder& WinHidInputBuilder::digitizerMoveTo(int x, int y) {
    _penX = static_cast<std::uint16_t>(x);
    _penY = static_cast<std::uint16_t>(y);
    queueDigitizer();
    return *this;
}

InputBuilder& WinHidInputBuilder::digitizerMoveBy(int dx, int dy) {
    // Wraps modulo 65536: pen x 10 moved by -20 becomes 65526.
    _penX = static_cast<std::uint16_t>(_penX + dx);
    _penY = static_cast<std::uint16_t>(_penY + dy);
    queueDigitizer();
    return *this;
}

void WinHidInputBuilder::queueKeyboard() {
    Payload p;
    p.length = 9;
    p.bytes[0] = Keyboard;
    p.bytes[1] = _modifiers;
    p.bytes[2] = 0;
    // Only the first six held keys fit. A seventh stays in _pressed and appears once an earlier
    // key is released; unused slots stay 0.
    for (std::size_t i = 0; i < 6 && i < _pressed.size(); ++i) p.bytes[3 + i] = _pressed[i];
    _queue.push_back(p);
}

void WinHidInputBuilder::queueMouse() {
    Payload p;
    p.length = 6;
    p.bytes[0] = Mouse;
    p.bytes[1] = _buttons;
    // Deltas and wheels go out as two's-complement bytes.
    p.bytes[2] = static_cast<std::uint8_t>(_dx);
    p.bytes[3] = static_cast<std::uint8_t>(_dy);
    p.bytes[4] = static_cast<std::uint8_t>(_vwheel);
    p.bytes[5] = static_cast<std::uint8_t>(_hwheel);
    _queue.push_back(p);
}

void WinHidInputBuilder::queueJoystick() {
    Payload p;
    p.length = 12;
    p.bytes[0] = Joystick;
    p.bytes[1] = _throttle;
    // Bytes 2 to 9 hold the four axes, two bytes each, low byte first.
    put16(p.bytes + 2, _lookX);
    put16(p.bytes + 4, _lookY);
    put16(p.bytes + 6, _rotateX);
    put16(p.bytes + 8, _rotateY);
    _queue.push_back(p);
}

void WinHidInputBuilder::queueDigitizer() {
    Payload p;
    p.length = 6;
    p.bytes[0] = Digitizer;
    p.bytes[1] = _penStatus;
    put16(p.bytes + 2, _penX);
    put16(p.bytes + 4, _penY);
    _queue.push_back(p);
}

void WinHidInputBuilder::queueConsumer() {
    Payload p;
    p.length = 2;
    p.bytes[0] = Consumer;
    p.bytes[1] = _consumer;
    _queue.push_back(p);
}

void WinHidInputBuilder::flush() {
    std::vector<Payload> queue;
    // Swapped first, so calls made while sending fill a fresh queue.
    queue.swap(_queue);
    for (const Payload& p : queue) {
        // With no open client the payloads are still dropped from the queue.
        if (_client && _client->isOpen()) {
            HidClient::Report& report = _client->buffer();
            // The report buffer is a header of report id, payload length and a zero byte, followed
            // by the payload from index 3.
            report[0] = HidClient::reportId;
            report[1] = p.length;
            report[2] = 0;
            std::copy(p.bytes, p.bytes + p.length, report.begin() + 3);
            _client->sendReport(report);
        }
        // the device takes keyboard reports one at a time
        if (p.bytes[0] == Keyboard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WinHidInputBuilder::releaseHeld() {
    // everything up: no key, consumer key or button stays pressed on the device
    if (_pressed.empty() && !_modifiers && !_consumer && !_buttons) return;
    // Each state is cleared before its payload is queued, so the payloads report everything up;
    // flush also sends anything already queued.
    _pressed.clear();
    _modifiers = 0;
    queueKeyboard();
    _consumer = 0;
    queueConsumer();
    _buttons = 0;
    queueMouse();
    flush();
}

} // namespace Quenlor
