#pragma once
// InputBuilder: the one object through which scripts inject keyboard, mouse, joystick and pen input.
// Operations queue events; nothing reaches the system before flush. The name lookups, text, moveBy,
// click, doubleClick and cursorPosition are written once here against the other operations, so each
// builder's own versions are used.

#include <map>
#include <memory>
#include <string>

namespace Quenlor {

namespace Platform {
class SystemInput;
}

struct CursorPoint {
    int x = 0;
    int y = 0;
};

class InputBuilder {
public:
    // system: where the cursor position is read (may be null: the position is then 0, 0).
    explicit InputBuilder(std::shared_ptr<Platform::SystemInput> system);
    virtual ~InputBuilder();
    InputBuilder(const InputBuilder&) = delete;
    InputBuilder& operator=(const InputBuilder&) = delete;

    // The virtual-key code of a key name, -1 when it does not resolve.
    virtual int keyCode(const std::string& name);
    // The code of a mouse-button name, -1 when it does not resolve.
    virtual int buttonCode(const std::string& name);
    virtual bool isModifier(const std::string& name);
    virtual InputBuilder& keyDown(const std::string& name) = 0;
    virtual InputBuilder& keyUp(const std::string& name) = 0;
    virtual InputBuilder& keyPress(const std::string& name) = 0;
    // One UTF-16 code unit.
    virtual InputBuilder& character(int c) = 0;
    // UTF-8 text: character for every UTF-16 unit in order (surrogate halves separately).
    virtual InputBuilder& text(const std::string& utf8);
    virtual InputBuilder& moveRaw(int dx, int dy) = 0;
    // Relative to the cursor, delivered as moveTo.
    virtual InputBuilder& moveBy(int dx, int dy);
    virtual InputBuilder& moveTo(int x, int y) = 0;
    virtual InputBuilder& buttonDown(const std::string& name) = 0;
    virtual InputBuilder& buttonUp(const std::string& name) = 0;
    virtual InputBuilder& click(const std::string& name);
    virtual InputBuilder& doubleClick(const std::string& name);
    virtual InputBuilder& vscroll(int amount) = 0;
    virtual InputBuilder& hscroll(int amount) = 0;
    virtual InputBuilder& dragBegin() = 0;
    virtual InputBuilder& dragEnd() = 0;
    virtual InputBuilder& joystickLook(int x, int y);
    virtual InputBuilder& joystickRotate(int x, int y);
    virtual InputBuilder& joystickThrottle(int value);
    virtual InputBuilder& digitizerStatus(const std::string& status);
    virtual InputBuilder& digitizerMoveTo(int x, int y);
    virtual InputBuilder& digitizerMoveBy(int dx, int dy);
    // The pointer's position; 0, 0 when it cannot be read.
    virtual CursorPoint cursorPosition();
    // Delivers everything queued, in order, and empties the queue.
    virtual void flush() = 0;

    // Releases every key and button still held on the system (an instance or the server stops).
    virtual void releaseHeld();

    // The name tables, lowercase names to codes, built once.
    static const std::map<std::string, int>& keyNames();
    static const std::map<std::string, int>& buttonNames();
    // Name resolution over one of the tables: the name (ASCII letters lowercased), else a decimal
    // number with "," as thousands separator when the name is all ASCII, else -1.
    static int resolve(const std::map<std::string, int>& table, const std::string& name);
    // UTF-8 to UTF-16 units; a malformed sequence becomes U+FFFD.
    static std::u16string toUtf16(const std::string& utf8);

protected:
    const std::shared_ptr<Platform::SystemInput>& system() const { return _system; }

private:
    std::shared_ptr<Platform::SystemInput> _system;
};

} // namespace Quenlor
