#pragma once
// ScreenCapture: the size of the desktop's screen and pictures of parts of it (the screen library).
// Linux: the X server of the display (XGetImage); Windows later.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

// Pixels as 8-bit red, green and blue, rows from the top.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture();

    // Each throws Poco::Exception "no display" when there is no screen to reach.
    virtual ScreenSize size() = 0;
    // The rectangle must lie on the screen (Poco::RangeException otherwise).
    virtual ScreenImage capture(int x, int y, int width, int height) = 0;

    // The implementation for the running system; on Linux for the X display named (empty: $DISPLAY),
    // which is connected to for each call, so a display that comes later (or goes) is found.
    static std::unique_ptr<ScreenCapture> create(const std::string& display = std::string());

    // Poco::RangeException unless the rectangle has pixels and lies on a screen of size.
    static void checkRegion(const ScreenSize& size, int x, int y, int width, int height);
};

} // namespace Quenlor::Platform
