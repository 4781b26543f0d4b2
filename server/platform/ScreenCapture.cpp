/*
 * Gives the capture interface its out-of-line destructor and the region check that captures run
 * before reading any pixels.
 */
#include "platform/ScreenCapture.h"

#include <Poco/Exception.h>

namespace Quenlor::Platform {

ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::checkRegion(const ScreenSize& size, int x, int y, int width, int height) {
    // Edges are summed in long long so x plus width cannot overflow int; x=2147483000 with
    // width=1000 gives 2147484000, which then fails the width test.
    const long long right = static_cast<long long>(x) + width;
    const long long bottom = static_cast<long long>(y) + height;
    if (width < 1 || height < 1 || x < 0 || y < 0 || right > size.width || bottom > size.height)
        throw Poco::RangeException("region " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) +
                                   "x" + std::to_string(height) + " is not inside the " + std::to_string(size.width) +
                                   "x" + std::to_string(size.height) + " screen");
}

} // namespace Quenlor::Platform
