// Finding a picture on the screen (win.findimage) on a 1920x1080 screen: a 64x64 picture that is not
// there (a piece of the screen with one pixel changed, so the search meets many near misses), on a
// desktop-like screen and on a screen of one colour. Against the plain search (every place, every
// pixel in reading order) and a floor: one pass over every screen pixel.

#include "Libs/win/ImageSearch.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace Quenlor;

constexpr int WIDTH = 1920, HEIGHT = 1080, SIDE = 64;

// Windows with title bars and lines of "text" on a gradient, from a fixed seed.
RgbImage desktopScreen() {
    RgbImage screen{WIDTH, HEIGHT, std::vector<std::uint32_t>(static_cast<std::size_t>(WIDTH) * HEIGHT)};
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            screen.pixels[static_cast<std::size_t>(y) * WIDTH + x] = 0x203040u + static_cast<std::uint32_t>((y / 8) << 16);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int window = 0; window < 12; ++window) {
        const int left = static_cast<int>(next() % (WIDTH - 400)), top = static_cast<int>(next() % (HEIGHT - 300));
        for (int y = top; y < top + 300; ++y)
            for (int x = left; x < left + 400; ++x) {
                std::uint32_t colour = y < top + 24 ? 0x3050a0u : 0xf0f0f0u;
                // text: short dark runs on some rows
                if (y > top + 30 && (y - top) % 14 < 9 && (next() % 5) == 0) colour = 0x101010u;
                screen.pixels[static_cast<std::size_t>(y) * WIDTH + x] = colour;
            }
    }
    return screen;
}

RgbImage uniformScreen() { return RgbImage{WIDTH, HEIGHT, std::vector<std::uint32_t>(static_cast<std::size_t>(WIDTH) * HEIGHT, 0xf0f0f0u)}; }

// A piece of the screen with its last pixel changed in every colour: nowhere on the screen.
RgbImage absentPiece(const RgbImage& screen, int left, int top) {
    RgbImage picture{SIDE, SIDE, {}};
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) picture.pixels.push_back(screen.pixels[static_cast<std::size_t>(top + y) * WIDTH + left + x]);
    picture.pixels.back() ^= 0x808080u;
    return picture;
}

void BM_FindImageAbsentOnDesktop(benchmark::State& state) {
    const RgbImage screen = desktopScreen();
    const RgbImage picture = absentPiece(screen, 900, 500);
    for (auto _ : state) {
        const ImageSearch search(picture);
        benchmark::DoNotOptimize(search.find(screen));
    }
}
BENCHMARK(BM_FindImageAbsentOnDesktop)->Unit(benchmark::kMillisecond);

void BM_FindImageAbsentOnDesktopPlain(benchmark::State& state) {
    const RgbImage screen = desktopScreen();
    const RgbImage picture = absentPiece(screen, 900, 500);
    for (auto _ : state) benchmark::DoNotOptimize(ImageSearch::findPlain(screen, picture));
}
BENCHMARK(BM_FindImageAbsentOnDesktopPlain)->Unit(benchmark::kMillisecond);

// One colour everywhere: every place matches the picture but for its one changed pixel. The plain
// search compares all 4096 pixels at each of the two million places (minutes); it is not run here.
void BM_FindImageAbsentOnOneColour(benchmark::State& state) {
    const RgbImage screen = uniformScreen();
    const RgbImage picture = absentPiece(screen, 0, 0);
    for (auto _ : state) {
        const ImageSearch search(picture);
        benchmark::DoNotOptimize(search.find(screen));
    }
}
BENCHMARK(BM_FindImageAbsentOnOneColour)->Unit(benchmark::kMillisecond);

// The same on a strip of 1920x120 pixels, where the plain search is still bearable: the two compared.
RgbImage uniformStrip() { return RgbImage{WIDTH, 120, std::vector<std::uint32_t>(static_cast<std::size_t>(WIDTH) * 120, 0xf0f0f0u)}; }

void BM_FindImageAbsentOnOneColourStrip(benchmark::State& state) {
    const RgbImage screen = uniformStrip();
    RgbImage picture{SIDE, SIDE, std::vector<std::uint32_t>(SIDE * SIDE, 0xf0f0f0u)};
    picture.pixels.back() ^= 0x808080u;
    for (auto _ : state) {
        const ImageSearch search(picture);
        benchmark::DoNotOptimize(search.find(screen));
    }
}
BENCHMARK(BM_FindImageAbsentOnOneColourStrip)->Unit(benchmark::kMillisecond);

void BM_FindImageAbsentOnOneColourStripPlain(benchmark::State& state) {
    const RgbImage screen = uniformStrip();
    RgbImage picture{SIDE, SIDE, std::vector<std::uint32_t>(SIDE * SIDE, 0xf0f0f0u)};
    picture.pixels.back() ^= 0x808080u;
    for (auto _ : state) benchmark::DoNotOptimize(ImageSearch::findPlain(screen, picture));
}
BENCHMARK(BM_FindImageAbsentOnOneColourStripPlain)->Unit(benchmark::kMillisecond)->Iterations(2);

// The floor: one look at every pixel of the screen.
void BM_FindImageFloorOnePass(benchmark::State& state) {
    const RgbImage screen = desktopScreen();
    for (auto _ : state) {
        std::size_t count = 0;
        for (std::uint32_t pixel : screen.pixels) count += ImageSearch::matches(pixel, 0x123456u);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_FindImageFloorOnePass)->Unit(benchmark::kMillisecond);

} // namespace
