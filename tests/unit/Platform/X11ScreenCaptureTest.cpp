// The X11 screen capture against a real X server (Xvfb) with a window of a known colour on it.

#include "platform/ScreenCapture.h"
#include "support/XvfbSession.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <array>
#include <vector>

namespace Quenlor::Test {
namespace {

// Packed as 0xRRGGBB, the same form pixel() returns, so captured pixels compare with it directly.
constexpr std::uint32_t teal = 0x1f8a70;

std::uint32_t pixel(const Platform::ScreenImage& image, int x, int y) {
    // The image holds rows of 3 bytes per pixel with no padding. In a 180-wide image, pixel (2,1)
    // starts at (1*180+2)*3 = 546. The cast to size_t comes before the multiply.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return (std::uint32_t(image.rgb[i]) << 16) | (std::uint32_t(image.rgb[i + 1]) << 8) | image.rgb[i + 2];
}

class X11ScreenCapture : public ::testing::Test {
protected:
    // One Xvfb server and one window are created for the whole suite and shared by its tests. The
    // window's corner is at 100,50 and it spans 200 by 120 pixels.
    static void SetUpTestSuite() {
        xvfb = new XvfbSession();
        window = new ColourWindow(xvfb->display(), 100, 50, 200, 120, teal);
    }
    static void TearDownTestSuite() {
        // The window goes before the session whose display it was made on.
        delete window;
        delete xvfb;
    }

    static XvfbSession* xvfb;
    static ColourWindow* window;
};

XvfbSession* X11ScreenCapture::xvfb = nullptr;
ColourWindow* X11ScreenCapture::window = nullptr;

TEST_F(X11ScreenCapture, sizeIsTheScreensInPixels) {
    const auto screen = Platform::ScreenCapture::create(xvfb->display());
    const Platform::ScreenSize size = screen->size();
    // The Xvfb screen is 1280 by 800; regionsOffTheScreenAreRefused relies on the same bounds.
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 800);
}

TEST_F(X11ScreenCapture, aRegionInsideTheWindowHasItsColour) {
    const auto screen = Platform::ScreenCapture::create(xvfb->display());
    // The region runs from 110 to 289 across and from 60 to 159 down, wholly inside the window's
    // 100 to 299 and 50 to 169.
    const Platform::ScreenImage image = screen->capture(110, 60, 180, 100);
    ASSERT_EQ(image.width, 180);
    ASSERT_EQ(image.height, 100);
    ASSERT_EQ(image.rgb.size(), 180u * 100u * 3u);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) ASSERT_EQ(pixel(image, x, y), teal) << x << "," << y;
}

TEST_F(X11ScreenCapture, aRegionAcrossTheWindowsCornerShowsItWhereItIs) {
    const auto screen = Platform::ScreenCapture::create(xvfb->display());
    // 20 pixels left of and above the window's corner at 100,50.
    const Platform::ScreenImage image = screen->capture(80, 30, 40, 40);
    std::set<std::uint32_t> outside;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // With the capture's origin at 80,30, the window's corner at 100,50 lands at image
            // position 20,20. Every pixel at or beyond it on both axes must be teal.
            if (x >= 20 && y >= 20)
                ASSERT_EQ(pixel(image, x, y), teal) << x << "," << y;
            else
                outside.insert(pixel(image, x, y));
        }
    }
    // No pixel outside the window may be teal. Without this check, a capture that is teal
    // everywhere would also pass the check above.
    EXPECT_EQ(outside.count(teal), 0u);
}

TEST_F(X11ScreenCapture, regionsOffTheScreenAreRefused) {
    const auto screen = Platform::ScreenCapture::create(xvfb->display());
    // Each rectangle breaks one rule: 1200+100 passes the right edge at 1280, x is -1, 790+11
    // passes the bottom at 800, and the width is 0.
    for (const auto& r : std::vector<std::array<int, 4>>{{1200, 0, 100, 10}, {-1, 0, 10, 10}, {0, 790, 10, 11}, {0, 0, 0, 10}})
        EXPECT_THROW(screen->capture(r[0], r[1], r[2], r[3]), Poco::RangeException) << r[0] << "," << r[1];
    // The whole screen is one region.
    EXPECT_EQ(screen->capture(0, 0, 1280, 800).rgb.size(), 1280u * 800u * 3u);
}

TEST(X11ScreenCaptureWithoutDisplay, saysNoDisplay) {
    // A display number nothing serves.
    const auto screen = Platform::ScreenCapture::create(":4095");
    try {
        screen->size();
        FAIL() << "a size without a display";
    } catch (const Poco::Exception& e) {
        // The message is exactly "no display", not a library error text.
        EXPECT_EQ(e.message(), "no display");
    }
    EXPECT_THROW(screen->capture(0, 0, 1, 1), Poco::Exception);
}

} // namespace
} // namespace Quenlor::Test
