/*
 * Builds records for the system's input API: each key, character, mouse and wheel call appends one
 * or two records to a queue, and flush hands the whole queue to the system in one send. Absolute
 * moves are scaled to normalised coordinates from the system's screen size.
 */
#include "Input/WinLegacyInputBuilder.h"

#include <cmath>
#include <limits>

namespace Quenlor {

namespace F = Platform::InputFlags;
using Platform::InputRecord;

WinLegacyInputBuilder::WinLegacyInputBuilder(std::shared_ptr<Platform::SystemInput> system)
    : InputBuilder(std::move(system)) {}

InputBuilder& WinLegacyInputBuilder::keyDown(const std::string& name) {
    // A key record by virtual key, with no scan or Unicode unit and no flags, so it is a key down.
    _queue.push_back(InputRecord::key(static_cast<std::uint16_t>(keyCode(name)), 0, 0));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::keyUp(const std::string& name) {
    _queue.push_back(InputRecord::key(static_cast<std::uint16_t>(keyCode(name)), 0, F::KeyUp));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::keyPress(const std::string& name) {
    keyDown(name);
    return keyUp(name);
}

InputBuilder& WinLegacyInputBuilder::character(int c) {
    // Only the low 16 bits of c are kept and sent as one Unicode unit, down then up.
    const auto unit = static_cast<std::uint16_t>(c);
    // Units of the E0 block go with the extended-key flag.
    const std::uint32_t extended = (unit >> 8) == 0xE0 ? F::KeyExtended : 0;
    _queue.push_back(InputRecord::key(0, unit, F::KeyUnicode | extended));
    _queue.push_back(InputRecord::key(0, unit, F::KeyUnicode | F::KeyUp | extended));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::moveRaw(int dx, int dy) {
    _queue.push_back(InputRecord::mouse(dx, dy, 0, F::MouseMove));
    return *this;
}

int WinLegacyInputBuilder::normalise(int p, int extent) {
    // Single precision, the quotient first, then the product, truncated toward zero, plus one. A screen
    // of no size (no desktop) counts as one pixel; results beyond the int range are cut to it.
    const float scale = 65536.0f / static_cast<float>(extent > 0 ? extent : 1);
    const float value = scale * static_cast<float>(p);
    // Values at or below INT_MIN, and values that fail the comparison, give INT_MIN + 1.
    if (!(value > static_cast<float>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min() + 1;
    // 2147483520 is the largest float below 2^31, so anything at or above it gives INT_MAX.
    if (!(value < 2147483520.0f)) return std::numeric_limits<int>::max();
    return static_cast<int>(value) + 1;
}

InputBuilder& WinLegacyInputBuilder::moveTo(int x, int y) {
    Platform::InputPoint size;
    if (system()) size = system()->screenSize();
    _queue.push_back(InputRecord::mouse(normalise(x, size.x), normalise(y, size.y), 0, F::MouseMove | F::MouseAbsolute));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::button(const std::string& name, bool down) {
    const int code = buttonCode(name);
    std::uint32_t flags;
    std::int32_t data = 0;
    switch (code) {
    case 1: flags = down ? F::MouseLeftDown : F::MouseLeftUp; break;
    case 2: flags = down ? F::MouseRightDown : F::MouseRightUp; break;
    case 4: flags = down ? F::MouseMiddleDown : F::MouseMiddleUp; break;
    // Codes 5 and 6 are X buttons 1 and 2 in the data field. Any other code is sent as an X button
    // carrying that code.
    case 5: flags = down ? F::MouseXDown : F::MouseXUp; data = 1; break;
    case 6: flags = down ? F::MouseXDown : F::MouseXUp; data = 2; break;
    default: flags = down ? F::MouseXDown : F::MouseXUp; data = code; break;
    }
    _queue.push_back(InputRecord::mouse(0, 0, data, flags));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::buttonDown(const std::string& name) { return button(name, true); }

InputBuilder& WinLegacyInputBuilder::buttonUp(const std::string& name) { return button(name, false); }

InputBuilder& WinLegacyInputBuilder::vscroll(int amount) {
    // The product is formed in 64 bits, then narrowed to 32 bits.
    _queue.push_back(InputRecord::mouse(0, 0, static_cast<std::int32_t>(static_cast<long long>(amount) * F::WheelDelta),
                                        F::MouseWheel));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::hscroll(int amount) {
    _queue.push_back(InputRecord::mouse(0, 0, static_cast<std::int32_t>(static_cast<long long>(amount) * F::WheelDelta),
                                        F::MouseHWheel));
    return *this;
}

InputBuilder& WinLegacyInputBuilder::dragBegin() { return *this; }

InputBuilder& WinLegacyInputBuilder::dragEnd() { return *this; }

void WinLegacyInputBuilder::flush() {
    if (_queue.empty()) return;
    // Swapped out first, so the queue is empty whatever the system does with the records.
    std::vector<InputRecord> records;
    records.swap(_queue);
    // Without a system the swapped-out records are dropped.
    if (system()) system()->send(records);
}

} // namespace Quenlor
