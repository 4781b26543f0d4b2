/*
 * Locates a picture inside a screen image by sliding it over every position and comparing pixels
 * with matches. The constructor records each picture pixel with its coordinates and sorts them so
 * the colours that occur least often in the picture come first. find turns those coordinates into
 * offsets for one screen's width, tests the first probe, then walks the rest and gives up at the
 * first mismatch. findPlain checks the same positions in reading order. Both return the default
 * ImagePlace, at -1, -1, when nothing matches.
 */
#include "Libs/win/ImageSearch.h"

#include <stb_image.h>

#include <algorithm>
#include <unordered_map>

namespace Quenlor {

RgbImage RgbImage::fromRgb(int width, int height, const std::uint8_t* rgb) {
    RgbImage image;
    image.width = width;
    image.height = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    image.pixels.resize(count);
    // Each pixel is three consecutive bytes, so the bytes 0x12, 0x34, 0x56 pack to 0x123456.
    for (std::size_t i = 0; i < count; ++i, rgb += 3)
        image.pixels[i] = (static_cast<std::uint32_t>(rgb[0]) << 16) | (static_cast<std::uint32_t>(rgb[1]) << 8) | rgb[2];
    return image;
}

RgbImage RgbImage::load(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    // Three channels asked for: alpha is dropped, grey is widened.
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 3);
    // A failed load yields the default image with width and height 0, which find rejects as empty.
    if (!data) return {};
    RgbImage image = fromRgb(width, height, data);
    stbi_image_free(data);
    return image;
}

ImageSearch::ImageSearch(const RgbImage& picture) : _width(picture.width), _height(picture.height) {
    std::unordered_map<std::uint32_t, int> counts;
    for (std::uint32_t colour : picture.pixels) ++counts[colour];
    _probes.reserve(picture.pixels.size());
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            _probes.push_back({0, x, y, picture.pixels[static_cast<std::size_t>(y) * picture.width + x]});
    // The stable sort keeps reading order among pixels whose colours are equally frequent. counts
    // already holds every colour here, so these lookups add no entries.
    std::stable_sort(_probes.begin(), _probes.end(),
                     [&](const Probe& a, const Probe& b) { return counts[a.colour] < counts[b.colour]; });
}

ImagePlace ImageSearch::find(const RgbImage& screen) const {
    const int w = _width, h = _height;
    if (w <= 0 || h <= 0 || w > screen.width || h > screen.height) return {};
    // This is a local copy, so the const method can fill in offsets for this screen's width
    // without touching the stored probes.
    std::vector<Probe> probes = _probes;
    // Offsets are relative to a candidate's top-left pixel. On a screen 1920 wide, probe (3, 2)
    // lies 3 + 2 * 1920 = 3843 pixels further on.
    for (Probe& probe : probes) probe.offset = probe.x + probe.y * screen.width;
    // The size check above guarantees at least one pixel, so front exists.
    const Probe first = probes.front();
    const Probe* rest = probes.data() + 1;
    const Probe* restEnd = probes.data() + probes.size();
    const std::uint32_t* pixels = screen.pixels.data();
    for (int y = 0; y + h <= screen.height; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * screen.width;
        for (int x = 0; x + w <= screen.width; ++x) {
            const std::uint32_t* place = row + x;
            // The rarest colour is tested alone first, so most places are rejected after one
            // comparison.
            if (!matches(place[first.offset], first.colour)) continue;
            const Probe* probe = rest;
            while (probe != restEnd && matches(place[probe->offset], probe->colour)) ++probe;
            if (probe == restEnd) return {x, y};
        }
    }
    return {};
}

ImagePlace ImageSearch::findPlain(const RgbImage& screen, const RgbImage& picture) {
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || w > screen.width || h > screen.height) return {};
    for (int y = 0; y + h <= screen.height; ++y) {
        for (int x = 0; x + w <= screen.width; ++x) {
            bool all = true;
            // The all condition in both loops stops comparing at the first pixel that differs.
            for (int py = 0; py < h && all; ++py)
                for (int px = 0; px < w && all; ++px)
                    all = matches(screen.pixels[static_cast<std::size_t>(y + py) * screen.width + x + px],
                                  picture.pixels[static_cast<std::size_t>(py) * w + px]);
            if (all) return {x, y};
        }
    }
    return {};
}

} // namespace Quenlor
