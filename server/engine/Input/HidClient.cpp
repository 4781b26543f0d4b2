/*
 * Opens the virtual HID device and writes reports to it, taking each device step under a
 * cross-process named lock. The constructor settles the lock once. openDevice, sendReport and
 * closeDevice each hold the lock through a Guard for the length of the call, and the destructor
 * closes the device. When no lock could be opened or created, all of this runs unlocked.
 */
#include "Input/HidClient.h"

#include "platform/HidDevice.h"

#include <stdexcept>

namespace Quenlor {

HidClientLogger::~HidClientLogger() = default;

using Platform::NamedLock;

// Holds the named lock for one scope. A null lock means no locking, and a lock that cannot be
// taken throws, so the device call after it does not run.
class HidClient::Guard {
public:
    explicit Guard(NamedLock* lock) : _lock(lock) {
        if (_lock && !_lock->lock()) throw std::runtime_error("failed to lock mutex");
    }
    ~Guard() {
        if (_lock) _lock->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    NamedLock* _lock;
};

HidClient::HidClient(HidClientLogger& logger, std::unique_ptr<Platform::HidDevice> device)
    : _logger(logger), _device(std::move(device)) {
    _logger.log("creating mutex");
    const std::string global = std::string("Global\\") + lockName;
    const std::string local = std::string("Local\\") + lockName;
    NamedLock::Result result;
    // Opening comes before creating so that a lock another process already made is shared. The
    // order is open global, open local, create global, create local, and it stops at the first
    // that works.
    if ((_lock = NamedLock::open(global, result))) {
        _logger.log("opened global mutex");
        return;
    }
    _logger.log(result == NamedLock::Result::NotFound ? "could not open global mutex (not found)" : "failed to open global mutex");
    if ((_lock = NamedLock::open(local, result))) {
        _logger.log("opened local mutex");
        return;
    }
    _logger.log(result == NamedLock::Result::NotFound ? "could not open local mutex (not found)" : "failed to open local mutex");
    if ((_lock = NamedLock::create(global, result))) {
        _logger.log("created global mutex");
        return;
    }
    _logger.log(result == NamedLock::Result::AlreadyExists  ? "global mutex already exists"
                : result == NamedLock::Result::AccessDenied ? "could not create global mutex (access denied)"
                                                             : "failed to create global mutex");
    if ((_lock = NamedLock::create(local, result))) {
        _logger.log("created local mutex");
        return;
    }
    // All four failed: _lock stays null and every Guard passes without locking.
    _logger.log("failed to create local mutex");
}

HidClient::~HidClient() {
    // Closing can throw through the Guard; the exception is caught so the destructor does not
    // throw.
    try {
        closeDevice();
    } catch (const std::exception& e) {
        _logger.log(std::string("could not close the device: ") + e.what());
    }
}

bool HidClient::openDevice() {
    if (!_device) return false;
    Guard guard(_lock.get());
    std::string reason;
    if (!_device->prepare(reason)) {
        _logger.log("could not load libraries");
        return false;
    }
    if (!_device->open(vendorId, productId, usagePage, usage)) {
        _logger.log("device not found");
        return false;
    }
    _version = _device->version();
    return true;
}

bool HidClient::isOpen() const { return _device && _device->isOpen(); }

bool HidClient::sendReport(const Report& report) {
    Guard guard(_lock.get());
    return _device && _device->write(report.data(), report.size());
}

void HidClient::closeDevice() {
    if (!_device) return;
    Guard guard(_lock.get());
    _device->close();
}

} // namespace Quenlor
