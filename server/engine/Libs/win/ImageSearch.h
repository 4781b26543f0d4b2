#pragma once
// Finding a picture on the screen (win.findimage): the first place, top row first and left to right
// within a row, where every pixel of the picture matches the screen's. A pixel matches unless its red,
// green and blue all differ from the screen pixel's.

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor {

// Pixels as 0xRRGGBB, rows from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    // From 8-bit red, green and blue triples.
    static RgbImage fromRgb(int width, int height, const std::uint8_t* rgb);
    // A PNG, JPEG, BMP or GIF file; an empty image when it cannot be read.
    static RgbImage load(const std::string& path);
};

struct ImagePlace {
    int x = -1;
    int y = -1;
    bool found() const { return x >= 0; }
};

class ImageSearch {
public:
    // Prepares the search for picture; it is compared starting with its rarest colours, so a place
    // that differs is given up after a pixel or two, whatever the picture shows.
    explicit ImageSearch(const RgbImage& picture);

    // The first place in screen where picture lies, or none (also for an empty picture or one larger
    // than the screen).
    ImagePlace find(const RgbImage& screen) const;

    // The plain search for comparison: every place, every pixel in reading order.
    static ImagePlace findPlain(const RgbImage& screen, const RgbImage& picture);

    static bool matches(std::uint32_t a, std::uint32_t b) {
        const std::uint32_t d = a ^ b;
        return !(d & 0xFF0000u) || !(d & 0x00FF00u) || !(d & 0x0000FFu);
    }

private:
    struct Probe {
        int offset;            // the pixel's x plus y times the screen's width, filled in per screen
        int x, y;
        std::uint32_t colour;
    };

    int _width = 0;
    int _height = 0;
    std::vector<Probe> _probes;   // every pixel of the picture, rarest colours first
};

} // namespace Quenlor
