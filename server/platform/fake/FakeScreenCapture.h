#pragma once
// A screen for tests: a given size filled with one colour, with rectangles of other colours on it;
// without a display it fails as a machine without one does.

#include "platform/ScreenCapture.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Quenlor::Platform {

class FakeScreenCapture : public ScreenCapture {
public:
    struct Rectangle {
        int x, y, width, height;
        std::uint32_t colour;   // 0xRRGGBB
    };

    FakeScreenCapture(int width, int height, std::uint32_t background);
    // A screen that is not there: every call throws "no display".
    static std::shared_ptr<FakeScreenCapture> absent();

    void add(const Rectangle& rectangle);
    // The number of captures taken.
    int captures() const;

    ScreenSize size() override;
    ScreenImage capture(int x, int y, int width, int height) override;

private:
    std::uint32_t colourAt(int x, int y) const;

    mutable std::mutex _mutex;
    bool _present = true;
    ScreenSize _size;
    std::uint32_t _background;
    std::vector<Rectangle> _rectangles;
    int _captures = 0;
};

} // namespace Quenlor::Platform
