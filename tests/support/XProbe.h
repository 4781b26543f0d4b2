#pragma once
// Questions to an X display that the input tests ask beside the program under test, and a window that
// records the keys and buttons it receives (quenlor_key_recorder).

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quenlor::Test::XProbe {

struct Point {
    int x = -1;
    int y = -1;
};

// Where XQueryPointer finds the pointer; -1, -1 when the display cannot be reached.
Point pointer(const std::string& display);
// How many keys the server reports held down (XQueryKeymap); -1 without the display.
int heldKeys(const std::string& display);
// How many of the pointer buttons 1 to 5 are held.
int heldButtons(const std::string& display);

// The pointer read through one connection kept open (cheap enough to poll).
class PointerWatch {
public:
    explicit PointerWatch(const std::string& display);
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;
    Point where();
    // Waits, blocked on the connection, for the pointer-motion event that puts the pointer at column x;
    // false after limit.
    bool waitForMotionTo(int x, std::chrono::milliseconds limit);

private:
    void* _display;
};

// One bare XTEST pointer move with XSync on a connection of its own, timed: microseconds per move,
// each entry one move (the floor of input delivery on this display).
std::vector<double> bareMoves(const std::string& display, int count);

// The recorder window: the lines it printed so far, gathered by a reading thread.
class KeyRecorder {
public:
    explicit KeyRecorder(const std::string& display);
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    std::vector<std::string> lines() const;
    // Waits until at least count lines arrived (at most limit); returns the lines.
    std::vector<std::string> waitForLines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The characters of the key presses so far, as UTF-8.
    std::string typed() const;
    // Waits until the typed text has at least characters code points (at most limit); returns it.
    std::string waitForTyped(std::size_t characters, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void clear();

private:
    std::unique_ptr<Poco::ProcessHandle> _process;
    std::unique_ptr<Poco::Pipe> _input;
    std::unique_ptr<Poco::Pipe> _output;
    std::thread _reader;
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
};

} // namespace Quenlor::Test::XProbe
