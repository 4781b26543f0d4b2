#pragma once
// A virtual X display for the tests that need a screen: Xvfb at 1280x800x24 on a free display number,
// ready once xdpyinfo answers; stopped on destruction.

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Quenlor::Test {

class XvfbSession {
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;

    // Throws std::runtime_error when no display could be started. number: that display number only
    // (a display that comes back where one went away).
    explicit XvfbSession(int number = -1);
    // Whether an Xvfb program is installed (tests that need one skip without it).
    static bool installed();
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // ":93"
    const std::string& display() const { return _display; }

private:
    std::string _display;
    std::unique_ptr<Poco::ProcessHandle> _process;
};

// A window of one colour (0xRRGGBB) at a place on a display, shown until destruction; the helper
// program quenlor_colour_window draws it.
class ColourWindow {
public:
    ColourWindow(const std::string& display, int x, int y, int width, int height, std::uint32_t colour);
    ~ColourWindow();

private:
    std::unique_ptr<Poco::ProcessHandle> _process;
    std::unique_ptr<Poco::Pipe> _input;
};

} // namespace Quenlor::Test
