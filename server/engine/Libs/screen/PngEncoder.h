#pragma once
// Screen pictures as PNG files: 8-bit RGB, no interlacing, compressed with zlib.

#include "platform/ScreenCapture.h"

#include <string>

namespace Quenlor {

class PngEncoder {
public:
    static std::string encode(const Platform::ScreenImage& image);
};

} // namespace Quenlor
