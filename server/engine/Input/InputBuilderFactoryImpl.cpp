/*
 * Chooses the one input builder the server uses when constructed and keeps it until destruction.
 * The choice is legacy input when advanced.driver is false, HID input when the HID client opens
 * the device, and legacy input otherwise. _mode records the choice for status. The factory is also
 * the HID client's logger, so the client's progress goes to trace with a "hid: " prefix.
 */
#include "Input/InputBuilderFactoryImpl.h"

#include "Config/EngineConfig2.h"
#include "Input/WinHidInputBuilder.h"
#include "Input/WinLegacyInputBuilder.h"
#include "platform/HidDevice.h"
#include "platform/SystemInput.h"

#include <Poco/Format.h>

namespace Quenlor {

InputBuilderFactoryImpl::InputBuilderFactoryImpl(const EngineConfig2& config,
                                                 std::shared_ptr<Platform::SystemInput> system,
                                                 std::unique_ptr<Platform::HidDevice> hid,
                                                 std::shared_ptr<Platform::KeyboardLayout> layout)
    : _logger(Poco::Logger::get("InputBuilderFactoryImpl")), _system(std::move(system)) {
    // A null hid or layout argument is replaced by the platform's create.
    _client = std::make_shared<HidClient>(*this, hid ? std::move(hid) : Platform::HidDevice::create());
    std::shared_ptr<InputBuilder> chosen;
    if (!config.getBool("advanced.driver", true)) {
        _logger.trace("legacy input (HID disabled)");
        _mode = "Legacy (HID disabled)";
        chosen = std::make_shared<WinLegacyInputBuilder>(_system);
    } else if (openDevice()) {
        _logger.trace(Poco::format("HID input (client version: %d driver version: %d)", HidClient::clientVersion,
                                   static_cast<int>(_client->driverVersion())));
        _mode = "HID";
        chosen = std::make_shared<WinHidInputBuilder>(_system, _client,
                                                      layout ? std::move(layout) : Platform::KeyboardLayout::create());
    } else {
        _logger.trace("legacy input (HID unavailable)");
        _mode = "Legacy (HID unavailable)";
        chosen = std::make_shared<WinLegacyInputBuilder>(_system);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _builder = std::move(chosen);
}

bool InputBuilderFactoryImpl::openDevice() {
    // Any exception from the client, such as the lock failure its Guard throws, counts as no
    // device, so the constructor falls back to legacy input.
    try {
        return _client->openDevice();
    } catch (const std::exception& e) {
        log(e.what());
        return false;
    }
}

InputBuilderFactoryImpl::~InputBuilderFactoryImpl() {
    // Nothing stays pressed after the server stopped.
    releaseHeld();
    try {
        // The order matters: held input is released through the builder while the device is still
        // open, and the builder is dropped last.
        _client->closeDevice();
    } catch (const std::exception& e) {
        log(e.what());
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _builder.reset();
}

std::shared_ptr<InputBuilder> InputBuilderFactoryImpl::builder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy of the pointer, so a caller keeps its builder alive even after the destructor
    // resets it.
    return _builder;
}

void InputBuilderFactoryImpl::status(Json::Value& report) const {
    Json::Value input(Json::objectValue);
    input["available"] = true;
    std::string mode = _mode;
    // Legacy input needs a desktop to reach: say when there is none, so nobody wonders where it went.
    if (_mode != "HID" && _system) {
        const std::string reason = _system->unavailableReason();
        // For example: "Legacy (HID unavailable) - <reason>, input is dropped". In HID mode the
        // reason is not asked for.
        if (!reason.empty()) mode += " - " + reason + ", input is dropped";
    }
    input["mode"] = mode;
    report["input"] = input;
}

void InputBuilderFactoryImpl::releaseHeld() {
    if (auto current = builder()) {
        try {
            // Failures are only logged, so the destructor's release does not throw.
            current->releaseHeld();
        } catch (const std::exception& e) {
            _logger.warning(std::string("could not release held input: ") + e.what());
        }
    }
}

void InputBuilderFactoryImpl::log(const std::string& message) { _logger.trace("hid: " + message); }

} // namespace Quenlor
