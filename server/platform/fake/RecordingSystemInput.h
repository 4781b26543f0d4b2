#pragma once
// System input for tests: records every delivery and every release, with a pointer and screen size
// the test sets; the pointer follows the moves it records.

#include "platform/SystemInput.h"

#include <mutex>
#include <vector>

namespace Quenlor::Platform {

class RecordingSystemInput : public SystemInput {
public:
    RecordingSystemInput(int width = 1920, int height = 1080);

    bool available() override;
    std::string unavailableReason() override;
    void send(const std::vector<InputRecord>& records) override;
    bool cursorPosition(InputPoint& point) override;
    InputPoint screenSize() override;
    void releaseAll() override;

    // A desktop that is not there: sends are still recorded, cursorPosition fails, the size is 0 x 0.
    void setAvailable(bool available);
    void setCursor(int x, int y);

    // Each send's records, in order.
    std::vector<std::vector<InputRecord>> sends() const;
    // Every record of every send, in order.
    std::vector<InputRecord> records() const;
    int releases() const;
    void clear();

private:
    mutable std::mutex _mutex;
    bool _available = true;
    InputPoint _size;
    InputPoint _cursor;
    std::vector<std::vector<InputRecord>> _sends;
    int _releases = 0;
};

} // namespace Quenlor::Platform
