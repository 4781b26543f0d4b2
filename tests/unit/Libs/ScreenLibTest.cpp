// The screen library: sizes, PNG pictures as Buffers and as files, regions, and a missing display; on a
// recording screen, and once on a real X server.

#include "LibFixture.h"

#include "Libs/buffer/ByteBuffer.h"
#include "platform/fake/FakeScreenCapture.h"
#include "support/PngReader.h"
#include "support/XvfbSession.h"

#include <Poco/File.h>

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;

// Before each test, a 640x480 recording screen with one filled rectangle is put into the server.
class ScreenLib : public LibFixture {
protected:
    void SetUp() override {
        LibFixture::SetUp();
        screen = std::make_shared<Platform::FakeScreenCapture>(640, 480, 0x202020);
        // The rectangle at 10,20 is 30 wide and 40 high. It covers x 10..39 and y 20..59, which
        // the edge checks rely on.
        screen->add({10, 20, 30, 40, 0xff8000});
        server->setScreenCapture(screen);
    }

    // The PNG in the Buffer a chunk returns.
    PngPicture picture(const std::string& chunk) {
        // Runs the chunk, expects a Buffer on top of the stack and decodes its bytes. If there is
        // no buffer, the failure is recorded and empty bytes are decoded.
        EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
        ByteBuffer* buffer = ByteBuffer::test(L, -1);
        EXPECT_NE(buffer, nullptr);
        const std::string bytes = buffer ? buffer->bytes() : std::string();
        // Empties the stack so each call starts clean.
        lua_settop(L, 0);
        return PngReader::read(bytes);
    }

    std::shared_ptr<Platform::FakeScreenCapture> screen;
};

TEST_F(ScreenLib, sizeAndWholeScreenCapture) {
    EXPECT_EQ(run("local w, h = libs.screen.size(); return w .. 'x' .. h"), "640x480");
    const PngPicture whole = picture("return libs.screen.capture()");
    ASSERT_EQ(whole.width, 640);
    ASSERT_EQ(whole.height, 480);
    EXPECT_EQ(whole.at(0, 0), 0x202020u);
    EXPECT_EQ(whole.at(10, 20), 0xff8000u);
    EXPECT_EQ(whole.at(39, 59), 0xff8000u);
    EXPECT_EQ(whole.at(40, 59), 0x202020u);
    EXPECT_EQ(whole.at(639, 479), 0x202020u);
}

TEST_F(ScreenLib, aRegionAsBufferAndAsFile) {
    // The arguments are x, y, width, height. The region starts at 5,15, so its pixel 5,5 is screen
    // pixel 10,20, the rectangle's corner, and 4,4 lies just outside it.
    const PngPicture region = picture("return libs.screen.capture(5, 15, 20, 10)");
    ASSERT_EQ(region.width, 20);
    ASSERT_EQ(region.height, 10);
    EXPECT_EQ(region.at(4, 4), 0x202020u);
    EXPECT_EQ(region.at(5, 5), 0xff8000u);

    // A relative path lies in the remote's folder; the absolute path comes back.
    EXPECT_EQ(eval("libs.screen.capture('shot.png', 10, 20, 30, 40)"), folder.file("shot.png"));
    const PngPicture file = PngReader::read(readFile(folder.file("shot.png")));
    EXPECT_EQ(file.width, 30);
    EXPECT_EQ(file.at(29, 39), 0xff8000u);
    EXPECT_EQ(eval("libs.screen.capture('" + folder.file("whole.png") + "')"), folder.file("whole.png"));
    EXPECT_EQ(PngReader::read(readFile(folder.file("whole.png"))).width, 640);
    // Nothing but the two pictures is left in the folder.
    std::vector<std::string> names;
    Poco::File(folder.path()).list(names);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("shot.png", "whole.png"));
}

TEST_F(ScreenLib, badRegionsAndPlaces) {
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"libs.screen.capture, 600, 0, 50, 10", "Out of range: region 600,0 50x10 is not inside the 640x480 screen"},
        {"libs.screen.capture, -1, 0, 5, 5", "Out of range: region -1,0 5x5 is not inside the 640x480 screen"},
        {"libs.screen.capture, 0, 0, 0, 5", "bad argument #3 to '?' (width must be at least 1)"},
        {"libs.screen.capture, 0, 0, 5", "bad argument #4 to '?' (number expected, got no value)"},
        {"libs.screen.capture, 'x.png', 0, 0, 5, -5", "bad argument #5 to '?' (height must be at least 1)"},
    };
    // Regions reaching outside the screen fail with a range error that gives the region and the
    // screen size. Sizes below 1 and missing numbers fail as argument errors.
    for (const auto& c : cases) EXPECT_EQ(eval(std::string("select(2, pcall(") + c.call + "))"), c.error) << c.call;
    // The folder does not exist, so writing fails, and the error gives the full path built from
    // the remote's folder.
    EXPECT_THAT(eval("select(2, pcall(libs.screen.capture, 'no/such/folder/x.png'))"),
                HasSubstr("cannot write the picture to " + folder.file("no/such/folder/x.png")));
    EXPECT_EQ(screen->captures(), 1);   // only the one that had a place to go to was taken
}

TEST_F(ScreenLib, withoutADisplay) {
    // With no display, size and both forms of capture fail, and no file is made.
    server->setScreenCapture(Platform::FakeScreenCapture::absent());
    EXPECT_EQ(eval("select(2, pcall(libs.screen.size))"), "Exception: no display");
    EXPECT_EQ(eval("select(2, pcall(libs.screen.capture))"), "Exception: no display");
    EXPECT_EQ(eval("select(2, pcall(libs.screen.capture, 'x.png'))"), "Exception: no display");
    EXPECT_FALSE(Poco::File(folder.file("x.png")).exists());
}

// The library on a real X server, with a window of a known colour.
using ScreenLibOnX = LibFixture;

TEST_F(ScreenLibOnX, sizeAndAPictureOfAWindow) {
    XvfbSession xvfb;
    // A 64x32 window at 300,200. The region 290,190 of 84x52 adds a 10-pixel margin on every side,
    // so in the picture the window spans x 10..73 and y 10..41.
    ColourWindow window(xvfb.display(), 300, 200, 64, 32, 0x3366cc);
    server->setScreenCapture(Platform::ScreenCapture::create(xvfb.display()));
    EXPECT_EQ(run("local w, h = libs.screen.size(); return w .. 'x' .. h"), "1280x800");
    ASSERT_EQ(run("return libs.screen.capture('window.png', 290, 190, 84, 52)"), folder.file("window.png"));
    const PngPicture png = PngReader::read(readFile(folder.file("window.png")));
    ASSERT_EQ(png.width, 84);
    ASSERT_EQ(png.height, 52);
    // Every pixel is checked, and the margin must not have the window's colour, so a capture
    // shifted by even one pixel fails.
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            const bool inside = x >= 10 && x < 74 && y >= 10 && y < 42;
            if (inside) ASSERT_EQ(png.at(x, y), 0x3366ccu) << x << "," << y;
            else ASSERT_NE(png.at(x, y), 0x3366ccu) << x << "," << y;
        }
}

} // namespace
} // namespace Quenlor::Test
