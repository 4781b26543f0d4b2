#pragma once
// InputBuilderFactoryImpl: chooses, once per server start, the input builder the whole process uses
// (the virtual HID device when the setting advanced.driver is on and the device is there, legacy
// input otherwise), holds it for the libraries, and reports the choice in the status.

#include "Input/HidClient.h"
#include "platform/HidDevice.h"

#include <Poco/Logger.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

namespace Quenlor {

class EngineConfig2;
class InputBuilder;

namespace Platform {
class SystemInput;
}

class InputBuilderFactoryImpl : public HidClientLogger {
public:
    // system: where legacy input goes (and the cursor is read); hid and layout: the virtual device and
    // the keyboard layout of the HID path (null: the platform's own).
    InputBuilderFactoryImpl(const EngineConfig2& config, std::shared_ptr<Platform::SystemInput> system,
                            std::unique_ptr<Platform::HidDevice> hid = nullptr,
                            std::shared_ptr<Platform::KeyboardLayout> layout = nullptr);
    ~InputBuilderFactoryImpl() override;
    InputBuilderFactoryImpl(const InputBuilderFactoryImpl&) = delete;
    InputBuilderFactoryImpl& operator=(const InputBuilderFactoryImpl&) = delete;

    // The process's builder (a copy of the shared pointer); null only if none could be made.
    std::shared_ptr<InputBuilder> builder() const;
    // Adds "input" to the status report: "available" and "mode".
    void status(Json::Value& report) const;
    // "Legacy (HID disabled)", "HID" or "Legacy (HID unavailable)".
    const std::string& mode() const { return _mode; }
    // Releases every key and button still held (an instance that pressed some stopped).
    void releaseHeld();

    void log(const std::string& message) override;

private:
    bool openDevice();

    Poco::Logger& _logger;
    std::shared_ptr<Platform::SystemInput> _system;
    std::shared_ptr<HidClient> _client;   // shared with the HID builder, which may outlive the factory
    std::string _mode;
    mutable std::mutex _mutex;   // guards _builder
    std::shared_ptr<InputBuilder> _builder;
};

} // namespace Quenlor
