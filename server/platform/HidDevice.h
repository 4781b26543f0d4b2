#pragma once
// HidDevice: the virtual HID device the input builder can write reports to, found by its vendor and
// product id and its top-level usage; NamedLock: a lock shared by every process that writes to it.
// Linux: a hidraw device and a file lock; tests: recorders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quenlor::Platform {

class HidDevice {
public:
    virtual ~HidDevice();

    // Prepares what searching needs (Windows: loads the system libraries); false with a reason when
    // that is not possible.
    virtual bool prepare(std::string& reason) = 0;
    // Searches the present devices; true once one with these ids and this top-level usage is open.
    virtual bool open(std::uint16_t vendor, std::uint16_t product, std::uint16_t usagePage, std::uint16_t usage) = 0;
    virtual bool isOpen() const = 0;
    // The device's version number (the driver version), 0 when unknown.
    virtual std::uint16_t version() const = 0;
    // Writes one output report (its first byte is the report id); false when the write failed.
    virtual bool write(const std::uint8_t* report, std::size_t size) = 0;
    // Closes the device and gives back what prepare took; idempotent.
    virtual void close() = 0;

    static std::unique_ptr<HidDevice> create();
};

class NamedLock {
public:
    enum class Result { Done, NotFound, AlreadyExists, AccessDenied, Failed };

    virtual ~NamedLock();
    // Waits without a time limit; false when waiting failed.
    virtual bool lock() = 0;
    virtual void unlock() = 0;

    // "Global\Name" is shared by every user of the machine, "Local\Name" by the user's processes.
    static std::unique_ptr<NamedLock> open(const std::string& name, Result& result);
    static std::unique_ptr<NamedLock> create(const std::string& name, Result& result);
};

// The active keyboard layout, as the HID builder asks it.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout();
    // The scan code of a virtual key (without the extended prefix), 0 when the layout has none.
    virtual int scanCode(int vk) = 0;
    // The key that types character c: the virtual key in the low byte, the shift state in the high
    // byte (1 Shift, 2 Ctrl, 4 Alt; 6 is AltGr); -1 when the layout cannot type c.
    virtual int keyForCharacter(int c) = 0;

    // Linux: the keymap of the X display (empty: $DISPLAY).
    static std::shared_ptr<KeyboardLayout> create(const std::string& display = std::string());
};

} // namespace Quenlor::Platform
