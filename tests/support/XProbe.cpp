/*
 * Asks an X display about pointer, key and button state through short-lived Xlib connections,
 * keeps one connection open for repeated pointer reads and motion waits, times bare XTEST moves,
 * and runs the key recorder helper as a child process. Each free function opens its own
 * Connection, so its answer reflects the display at that moment and no state is shared between
 * calls. KeyRecorder waits for the helper's READY line, then a background thread appends each
 * later output line under a mutex. lines, waitForLines, typed and waitForTyped all read that one
 * list, and clear empties it. Destruction closes the helper's input, waits for the helper to exit,
 * then joins the reader.
 */
#include "support/XProbe.h"

#include "Libs/utf8/Utf8Text.h"

#include <Poco/PipeStream.h>
#include <Poco/String.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <X11/extensions/XTest.h>

#include <sstream>
#include <stdexcept>

#ifndef QUENLOR_BINARY_DIR
// Without a definition from the build, the helper path is resolved relative to the working
// directory.
#define QUENLOR_BINARY_DIR "."
#endif

namespace Quenlor::Test::XProbe {

namespace {

// Wraps XOpenDisplay; display stays null when the display cannot be opened, and only a non-null
// display is closed.
class Connection {
public:
    explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
    Display* display;
};

} // namespace

Point pointer(const std::string& name) {
    Connection c(name);
    // An unreachable display yields Point's defaults, -1 and -1.
    if (!c.display) return {};
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    // x and y are root coordinates; a false return, the pointer on another screen, also gives -1,
    // -1.
    if (!XQueryPointer(c.display, DefaultRootWindow(c.display), &root, &child, &x, &y, &wx, &wy, &mask)) return {};
    return {x, y};
}

int heldKeys(const std::string& name) {
    Connection c(name);
    if (!c.display) return -1;
    // XQueryKeymap fills 32 bytes, one bit per keycode, 256 keycodes in all.
    char keys[32];
    XQueryKeymap(c.display, keys);
    int held = 0;
    for (char byte : keys)
        for (int bit = 0; bit < 8; ++bit) held += (byte >> bit) & 1;
    return held;
}

int heldButtons(const std::string& name) {
    Connection c(name);
    if (!c.display) return -1;
    Window root, child;
    int x, y, wx, wy;
    // mask starts at 0, so a failed query counts no buttons.
    unsigned mask = 0;
    XQueryPointer(c.display, DefaultRootWindow(c.display), &root, &child, &x, &y, &wx, &wy, &mask);
    int held = 0;
    // Only the five button bits are counted; modifier bits in the mask are ignored.
    for (unsigned button : {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask}) held += (mask & button) ? 1 : 0;
    return held;
}

// Motion events on the root window are selected once, and XSync waits until the server has the
// selection, so moves made after the constructor returns are reported.
PointerWatch::PointerWatch(const std::string& display) : _display(XOpenDisplay(display.c_str())) {
    auto* d = static_cast<Display*>(_display);
    if (!d) return;
    XSelectInput(d, DefaultRootWindow(d), PointerMotionMask);
    XSync(d, False);
}

bool PointerWatch::waitForMotionTo(int x, std::chrono::milliseconds limit) {
    auto* d = static_cast<Display*>(_display);
    if (!d) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Queued events are drained first; motion to other columns is discarded, and y is never
        // compared.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MotionNotify && event.xmotion.x_root == x) return true;
        }
        // The remaining time is recomputed on each round, so repeated wake-ups never extend the
        // overall limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // poll blocks on the connection's descriptor until data arrives or time runs out; its
        // result is not needed because the next XPending decides.
        poll(&fd, 1, static_cast<int>(left.count()));
    }
}

PointerWatch::~PointerWatch() {
    if (_display) XCloseDisplay(static_cast<Display*>(_display));
}

// Same query as pointer(), but over the connection kept open, so repeated calls do not reconnect.
Point PointerWatch::where() {
    auto* display = static_cast<Display*>(_display);
    if (!display) return {};
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask)) return {};
    return {x, y};
}

// Without a display the vector comes back empty.
std::vector<double> bareMoves(const std::string& name, int count) {
    Connection c(name);
    std::vector<double> times;
    if (!c.display) return times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // x alternates between 100 and 110 so that every move changes the position.
        XTestFakeMotionEvent(c.display, DefaultScreen(c.display), 100 + (i % 2) * 10, 100, CurrentTime);
        // XSync waits for the server's round trip, so each timing includes the server handling the
        // move.
        XSync(c.display, False);
        // Durations are stored in microseconds as doubles.
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return times;
}

KeyRecorder::KeyRecorder(const std::string& display) {
    // _input becomes the helper's standard input and _output its standard output; standard error
    // is not redirected.
    _input = std::make_unique<Poco::Pipe>();
    _output = std::make_unique<Poco::Pipe>();
    Poco::Process::Args args{display};
    _process = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(QUENLOR_BINARY_DIR "/bin/quenlor_key_recorder", args, _input.get(), _output.get(), nullptr));
    // The first line is read synchronously; anything other than READY after trimming throws, with
    // the line in the message, and it is empty when the helper printed nothing.
    Poco::PipeInputStream from(*_output);
    std::string line;
    std::getline(from, line);
    if (Poco::trim(line) != "READY") throw std::runtime_error("key recorder did not start: " + line);
    // The reader ends when getline fails, which happens once the helper's output ends.
    _reader = std::thread([this] {
        Poco::PipeInputStream in(*_output);
        std::string next;
        while (std::getline(in, next)) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lines.push_back(next);
        }
    });
}

KeyRecorder::~KeyRecorder() {
    // The order matters: end of input tells the helper to stop, it is waited for, and only then is
    // the reader joined, whose loop ends with the helper's output.
    _input->close();
    _process->wait();
    _reader.join();
}

std::vector<std::string> KeyRecorder::lines() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // A copy is taken under the lock, so callers never see the list while the reader appends to
    // it.
    return _lines;
}

// Checks every 5 ms and returns as soon as count lines exist; at the limit it returns whatever
// there is, possibly fewer.
std::vector<std::string> KeyRecorder::waitForLines(std::size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_lines.size() >= count) return _lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lines();
}

std::string KeyRecorder::typed() const {
    std::string out;
    for (const std::string& line : lines()) {
        std::istringstream in(line);
        // Each line is read as four words: kind, action, symbol and a hex code point. A line with
        // the words key, press, any symbol and 61 adds 'a'; release lines and a "-" character are
        // skipped.
        std::string kind, action, symbol, character;
        in >> kind >> action >> symbol >> character;
        if (kind != "key" || action != "press" || character == "-") continue;
        // A character word that is not hex makes std::stoul throw.
        out += Utf8Text::encode(static_cast<char32_t>(std::stoul(character, nullptr, 16)));
    }
    return out;
}

std::string KeyRecorder::waitForTyped(std::size_t characters, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string text = typed();
        std::size_t count = 0;
        // Counts code points by skipping UTF-8 continuation bytes of the form 10xxxxxx; "é" is two
        // bytes but counts as one.
        for (unsigned char c : text) count += (c & 0xC0) != 0x80;
        // The text is checked at least once even when the limit is zero, then every 2 ms until
        // there are enough code points or time runs out.
        if (count >= characters || std::chrono::steady_clock::now() >= end) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// typed is derived from the lines, so it restarts from empty as well.
void KeyRecorder::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _lines.clear();
}

} // namespace Quenlor::Test::XProbe
