#pragma once
// WinHidInputBuilder: turns keyboard, mouse, joystick and pen operations into the payloads of the
// virtual HID device's output reports. It keeps the state of every virtual device (pressed keys in
// press order, modifiers, consumer keys, buttons, axes, pen); each operation changes it and queues a
// payload that snapshots it; flush writes the queue through the HID client.

#include "Input/InputBuilder.h"

#include <cstdint>
#include <vector>

namespace Quenlor {

class HidClient;

namespace Platform {
class KeyboardLayout;
}

class WinHidInputBuilder : public InputBuilder {
public:
    struct Payload {
        std::uint8_t length = 0;
        std::uint8_t bytes[12] = {};
        std::vector<std::uint8_t> toVector() const { return {bytes, bytes + length}; }
    };
    enum Kind : std::uint8_t { Mouse = 3, Digitizer = 4, Joystick = 5, Keyboard = 6, Consumer = 7, AbsolutePointer = 8 };

    // system: the cursor and the primary screen; client: where reports go; layout: scan codes and the
    // keys of characters.
    WinHidInputBuilder(std::shared_ptr<Platform::SystemInput> system, std::shared_ptr<HidClient> client,
                       std::shared_ptr<Platform::KeyboardLayout> layout);
    ~WinHidInputBuilder() override;

    InputBuilder& keyDown(const std::string& name) override;
    InputBuilder& keyUp(const std::string& name) override;
    InputBuilder& keyPress(const std::string& name) override;
    InputBuilder& character(int c) override;
    InputBuilder& moveRaw(int dx, int dy) override;
    InputBuilder& moveTo(int x, int y) override;
    InputBuilder& buttonDown(const std::string& name) override;
    InputBuilder& buttonUp(const std::string& name) override;
    InputBuilder& vscroll(int amount) override;
    InputBuilder& hscroll(int amount) override;
    InputBuilder& dragBegin() override;
    InputBuilder& dragEnd() override;
    InputBuilder& joystickLook(int x, int y) override;
    InputBuilder& joystickRotate(int x, int y) override;
    InputBuilder& joystickThrottle(int value) override;
    InputBuilder& digitizerStatus(const std::string& status) override;
    InputBuilder& digitizerMoveTo(int x, int y) override;
    InputBuilder& digitizerMoveBy(int dx, int dy) override;
    void flush() override;
    // Lets go of every key, consumer key and button on the device (an instance or the server stops).
    void releaseHeld() override;

    const std::vector<Payload>& queued() const { return _queue; }

    // The keyboard usage of a scan code (extended codes with 0x100 added), 0 when none.
    static std::uint8_t usageOfScanCode(int scan);
    // The consumer usage of a virtual key, 0 for keys that are not consumer keys.
    static std::uint8_t consumerUsage(int vk);

private:
    std::uint8_t usageOfKey(int vk);
    void press(std::uint8_t usage, std::uint8_t modifiers);
    void release(std::uint8_t usage, std::uint8_t modifiers);
    void queueKeyboard();
    void queueMouse();
    void queueJoystick();
    void queueDigitizer();
    void queueConsumer();
    void key(const std::string& name, bool down);
    void button(const std::string& name, bool down);

    std::shared_ptr<HidClient> _client;
    std::shared_ptr<Platform::KeyboardLayout> _layout;
    std::vector<Payload> _queue;
    std::vector<std::uint8_t> _pressed;
    std::uint8_t _modifiers = 0;
    std::uint8_t _consumer = 0;
    std::uint8_t _buttons = 0;
    std::int8_t _dx = 0, _dy = 0, _vwheel = 0, _hwheel = 0;
    std::uint8_t _throttle = 0;
    std::uint16_t _lookX = 0, _lookY = 0, _rotateX = 0, _rotateY = 0;
    std::uint8_t _penStatus = 0;
    std::uint16_t _penX = 0, _penY = 0;
};

} // namespace Quenlor
