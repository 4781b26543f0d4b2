#pragma once
// HidClient: the user-side client of the virtual HID device: finds it, serialises access to it across
// processes with a named lock, and writes its 65-byte output reports.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace Quenlor {

namespace Platform {
class HidDevice;
class NamedLock;
}

// Where the HID device client reports its progress.
class HidClientLogger {
public:
    virtual ~HidClientLogger();
    virtual void log(const std::string& message) = 0;
};

class HidClient {
public:
    static constexpr int clientVersion = 5;
    static constexpr std::size_t reportSize = 65;
    static constexpr std::uint8_t reportId = 0x40;
    static constexpr std::uint16_t vendorId = 0x9512;
    static constexpr std::uint16_t productId = 0x9512;
    static constexpr std::uint16_t usagePage = 0xFF00;
    static constexpr std::uint16_t usage = 1;
    static constexpr const char* lockName = "OrvaneVirtualHIDMutex";

    using Report = std::array<std::uint8_t, reportSize>;

    // Opens or creates the named lock, logging each step; never fails (without a lock it works unlocked).
    HidClient(HidClientLogger& logger, std::unique_ptr<Platform::HidDevice> device);
    ~HidClient();
    HidClient(const HidClient&) = delete;
    HidClient& operator=(const HidClient&) = delete;

    // Prepares and searches the device under the lock; true when it is open.
    bool openDevice();
    bool isOpen() const;
    std::uint16_t driverVersion() const { return _version; }
    // The report buffer, reused for every report.
    Report& buffer() { return _report; }
    // Writes one report under the lock; the device's answer. Throws std::runtime_error "failed to lock
    // mutex" when the lock cannot be taken.
    bool sendReport(const Report& report);
    // Under the lock: closes the device; idempotent.
    void closeDevice();

private:
    class Guard;

    HidClientLogger& _logger;
    std::unique_ptr<Platform::HidDevice> _device;
    std::unique_ptr<Platform::NamedLock> _lock;
    std::uint16_t _version = 0;
    Report _report{};
};

} // namespace Quenlor
