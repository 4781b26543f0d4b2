#pragma once
// Reads the PNG files the server writes (8-bit RGB, not interlaced), checking every chunk's CRC, so
// tests can look at the pixels of a screen capture.

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor::Test {

struct PngPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // 0xRRGGBB of the pixel at x, y.
    std::uint32_t at(int x, int y) const;
};

class PngReader {
public:
    // Throws std::runtime_error naming what is wrong.
    static PngPicture read(const std::string& bytes);
};

} // namespace Quenlor::Test
