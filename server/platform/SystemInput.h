#pragma once
// SystemInput: where the legacy input builder's records reach the desktop. A record is a keyboard or
// mouse event in the form the Windows input API takes (virtual key or UTF-16 unit with key flags;
// relative or normalised absolute motion, buttons and wheels with mouse flags).
// Linux: the X server of the display through XTest; tests: a recorder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

namespace InputFlags {
// Keyboard records.
constexpr std::uint32_t KeyExtended = 0x1;
constexpr std::uint32_t KeyUp = 0x2;
constexpr std::uint32_t KeyUnicode = 0x4;
// Mouse records.
constexpr std::uint32_t MouseMove = 0x1;
constexpr std::uint32_t MouseLeftDown = 0x2;
constexpr std::uint32_t MouseLeftUp = 0x4;
constexpr std::uint32_t MouseRightDown = 0x8;
constexpr std::uint32_t MouseRightUp = 0x10;
constexpr std::uint32_t MouseMiddleDown = 0x20;
constexpr std::uint32_t MouseMiddleUp = 0x40;
constexpr std::uint32_t MouseXDown = 0x80;
constexpr std::uint32_t MouseXUp = 0x100;
constexpr std::uint32_t MouseWheel = 0x800;
constexpr std::uint32_t MouseHWheel = 0x1000;
constexpr std::uint32_t MouseAbsolute = 0x8000;
// One wheel notch in mouseData.
constexpr int WheelDelta = 120;
} // namespace InputFlags

struct InputRecord {
    enum class Kind { Keyboard, Mouse };
    Kind kind = Kind::Keyboard;
    // Keyboard: the virtual key (0 for a UTF-16 unit), the UTF-16 unit of a Unicode record, the flags.
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    // Mouse: motion (pixels, or 0 to 65535 over the primary screen when absolute), wheel amount or
    // extra-button number, the flags.
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t mouseData = 0;
    std::uint32_t flags = 0;

    static InputRecord key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
        InputRecord r;
        r.kind = Kind::Keyboard;
        r.vk = vk;
        r.scan = scan;
        r.flags = flags;
        return r;
    }
    static InputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t mouseData, std::uint32_t flags) {
        InputRecord r;
        r.kind = Kind::Mouse;
        r.dx = dx;
        r.dy = dy;
        r.mouseData = mouseData;
        r.flags = flags;
        return r;
    }
    bool operator==(const InputRecord& other) const {
        return kind == other.kind && vk == other.vk && scan == other.scan && dx == other.dx && dy == other.dy &&
               mouseData == other.mouseData && flags == other.flags;
    }
    bool operator!=(const InputRecord& other) const { return !(*this == other); }
    // "key vk=65 scan=0 flags=2", "mouse dx=1 dy=2 data=0 flags=1": readable test failures.
    std::string toString() const;
};

struct InputPoint {
    int x = 0;
    int y = 0;
};

class SystemInput {
public:
    virtual ~SystemInput();

    // Whether input reaches a desktop now (Linux: the display can be reached; it is opened if needed).
    virtual bool available() = 0;
    // Why input does not reach a desktop ("no display"), empty while it does.
    virtual std::string unavailableReason() = 0;
    // Delivers the records in order. Without a desktop they are dropped (one warning logged until the
    // desktop is back); never throws.
    virtual void send(const std::vector<InputRecord>& records) = 0;
    // The pointer's position; false when it cannot be read.
    virtual bool cursorPosition(InputPoint& point) = 0;
    // The primary screen's size in pixels, read anew; 0 x 0 without a desktop.
    virtual InputPoint screenSize() = 0;
    // Releases every key and button that records sent through this object still hold, and gives back
    // what was borrowed for typing characters.
    virtual void releaseAll() = 0;

    // The implementation for the running system; on Linux for the X display named (empty: $DISPLAY),
    // connected on first use and again after the display went away.
    static std::shared_ptr<SystemInput> create(const std::string& display = std::string());
};

} // namespace Quenlor::Platform
