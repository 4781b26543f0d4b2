/*
 * Plays the desktop for input tests. send keeps each batch of records as one entry and moves a
 * simulated pointer for every mouse-move record, relative or absolute, within the configured
 * screen size. Availability changes only what the queries report, never what is recorded. All
 * state sits behind one mutex. clear drops the sends and the release count but keeps the pointer
 * and availability.
 */
#include "platform/fake/RecordingSystemInput.h"

#include <algorithm>

namespace Quenlor::Platform {

RecordingSystemInput::RecordingSystemInput(int width, int height) : _size{width, height} {}

bool RecordingSystemInput::available() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _available;
}

std::string RecordingSystemInput::unavailableReason() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _available ? std::string() : std::string("no display");
}

void RecordingSystemInput::send(const std::vector<InputRecord>& records) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sends.push_back(records);
    for (const InputRecord& r : records) {
        // Only mouse records flagged as moves change the pointer; keys and buttons are only
        // recorded.
        if (r.kind != InputRecord::Kind::Mouse || !(r.flags & InputFlags::MouseMove)) continue;
        if (r.flags & InputFlags::MouseAbsolute) {
            // back from 0..65535 to pixels, as a desktop would
            if (_size.x > 0 && _size.y > 0) {
                // The product is computed in long long and then scaled down. On a 1920-wide
                // screen, dx 0 gives 0, 32768 gives 32767 * 1920 / 65536 = 959, and 65535 gives
                // 1919. On a 0 x 0 screen, absolute moves are ignored.
                _cursor.x = static_cast<int>((static_cast<long long>(r.dx) - 1) * _size.x / 65536);
                _cursor.y = static_cast<int>((static_cast<long long>(r.dy) - 1) * _size.y / 65536);
            }
        } else {
            // Relative moves stop at the edge: x 1915 plus 10 on a 1920 screen gives 1919.
            // std::max keeps the upper bound at least 0, so clamp stays valid on a 0 x 0 screen.
            _cursor.x = std::clamp(_cursor.x + r.dx, 0, std::max(0, _size.x - 1));
            _cursor.y = std::clamp(_cursor.y + r.dy, 0, std::max(0, _size.y - 1));
        }
    }
}

bool RecordingSystemInput::cursorPosition(InputPoint& point) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_available) return false;
    point = _cursor;
    return true;
}

InputPoint RecordingSystemInput::screenSize() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _available ? _size : InputPoint{};
}

void RecordingSystemInput::releaseAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_releases;
}

void RecordingSystemInput::setAvailable(bool available) {
    std::lock_guard<std::mutex> lock(_mutex);
    _available = available;
}

void RecordingSystemInput::setCursor(int x, int y) {
    std::lock_guard<std::mutex> lock(_mutex);
    _cursor = {x, y};
}

std::vector<std::vector<InputRecord>> RecordingSystemInput::sends() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sends;
}

std::vector<InputRecord> RecordingSystemInput::records() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<InputRecord> all;
    // Flattens the batches in the order they were sent.
    for (const auto& send : _sends) all.insert(all.end(), send.begin(), send.end());
    return all;
}

int RecordingSystemInput::releases() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _releases;
}

void RecordingSystemInput::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _sends.clear();
    _releases = 0;
}

} // namespace Quenlor::Platform
