/*
 * Draws a test screen on demand. Each pixel is the colour of the last rectangle added that covers
 * it, or the background when none does. Calls share one mutex, so rectangles can be added while
 * captures run. A screen made by absent() throws "no display" from both queries before any other
 * check. A capture that passes the region check counts one toward captures() and fills the buffer
 * row by row from the top.
 */
#include "platform/fake/FakeScreenCapture.h"

#include <Poco/Exception.h>

namespace Quenlor::Platform {

FakeScreenCapture::FakeScreenCapture(int width, int height, std::uint32_t background)
    : _size{width, height}, _background(background) {}

std::shared_ptr<FakeScreenCapture> FakeScreenCapture::absent() {
    // The 0 x 0 size is never reached: _present is false, so size() and capture() throw first.
    auto screen = std::make_shared<FakeScreenCapture>(0, 0, 0);
    screen->_present = false;
    return screen;
}

void FakeScreenCapture::add(const Rectangle& rectangle) {
    std::lock_guard<std::mutex> lock(_mutex);
    _rectangles.push_back(rectangle);
}

int FakeScreenCapture::captures() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _captures;
}

ScreenSize FakeScreenCapture::size() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_present) throw Poco::Exception("no display");
    return _size;
}

ScreenImage FakeScreenCapture::capture(int x, int y, int width, int height) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_present) throw Poco::Exception("no display");
    // The check comes before the counter, so a rejected region leaves captures() unchanged.
    checkRegion(_size, x, y, width, height);
    ++_captures;
    ScreenImage image;
    image.width = width;
    image.height = height;
    // The product is taken in size_t so a large region cannot overflow int.
    image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            // The colour is split into bytes from 0xRRGGBB. 0x336699 gives 0x33, 0x66, 0x99.
            const std::uint32_t colour = colourAt(column, row);
            image.rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
            image.rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
            image.rgb.push_back(static_cast<std::uint8_t>(colour));
        }
    }
    return image;
}

std::uint32_t FakeScreenCapture::colourAt(int x, int y) const {
    std::uint32_t colour = _background;
    // The loop does not stop at the first hit. Later rectangles paint over earlier ones where they
    // overlap.
    for (const Rectangle& r : _rectangles)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) colour = r.colour;
    return colour;
}

} // namespace Quenlor::Platform
