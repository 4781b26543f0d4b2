#pragma once
// A virtual HID device for tests that keeps every report written to it, and a US keyboard layout.

#include "platform/HidDevice.h"

#include <mutex>
#include <vector>

namespace Quenlor::Platform {

class RecordingHidDevice : public HidDevice {
public:
    // present: whether the search finds it; version: its version number.
    explicit RecordingHidDevice(bool present = true, std::uint16_t version = 7);

    bool prepare(std::string& reason) override;
    bool open(std::uint16_t vendor, std::uint16_t product, std::uint16_t usagePage, std::uint16_t usage) override;
    bool isOpen() const override;
    std::uint16_t version() const override;
    bool write(const std::uint8_t* report, std::size_t size) override;
    void close() override;

    std::vector<std::vector<std::uint8_t>> reports() const;
    void clear();

private:
    mutable std::mutex _mutex;
    bool _present;
    bool _open = false;
    std::uint16_t _version;
    std::vector<std::vector<std::uint8_t>> _reports;
};

// The scan codes and characters of a US keyboard, with the euro sign on AltGr+E.
class UsKeyboardLayout : public KeyboardLayout {
public:
    int scanCode(int vk) override;
    int keyForCharacter(int c) override;
};

} // namespace Quenlor::Platform
