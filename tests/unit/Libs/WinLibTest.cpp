// The win library on a scripted desktop: targets by handle and by program name, the lists, find and
// findall over a window tree, activation with and without waiting, closing, ending processes, the
// messages this platform lacks, and finding pictures on a recording screen.

#include "LibFixture.h"

#include "Libs/screen/PngEncoder.h"
#include "Libs/win/ImageSearch.h"
#include "platform/fake/FakeDesktopWindows.h"
#include "platform/fake/FakeScreenCapture.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/Thread.h>

#include <gmock/gmock.h>

#include <stb_image_write.h>

#include <chrono>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;
using Window = Platform::FakeDesktopWindows::Window;

// Tests the win library against a fake desktop with a small window tree and a fake 640x480 screen,
// plus a real sleeping process so lookups by program name and pid have something to find. SetUp
// launches that process, registers six windows, installs both fakes on the server and waits until
// the library can see the process. TearDown kills the process and reaps it. Each test evaluates
// Lua and compares the text it returns, or reads the calls the fakes recorded. The two colour
// constants are shared by the picture writer and the screen rectangles, so a picture written here
// can match what is added to the screen.
constexpr std::uint32_t BACKGROUND = 0x202020, ORANGE = 0xff8000;

class WinLib : public LibFixture {
protected:
    void SetUp() override {
        LibFixture::SetUp();
        // The windows' program: a process under a name no other test program uses at the same time.
        programName = "quenlor-win-" + std::to_string(Poco::Process::id());
        Poco::File("/bin/sleep").copyTo(folder.file(programName));
        // The argument keeps the process alive longer than any test; TearDown ends it. Name lookup
        // may not see a new process at once, so the loop below polls process() until it stops
        // answering 0.
        program = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(folder.file(programName), {"1000"}));
        const int pid = program->id();
        // Window 100 hangs under the desktop 1 and holds 101 and 102, with 103 under 101. This
        // gives find and findall a nested level to walk. Windows 200 and 300 belong to pid 999999,
        // not to the launched program.
        windows = std::make_shared<Platform::FakeDesktopWindows>();
        // The rectangle 250,0 200x100 is the area findimage searches when given handle 100.
        windows->add(Window{100, 1, "Notes", "Editor", pid, {250, 0, 200, 100}});
        windows->add(Window{101, 100, "Bold", "Button", pid, {}, false});
        windows->add(Window{102, 100, "Italic", "Button", pid, {}, false});
        windows->add(Window{103, 101, "Inner", "Button", pid, {}, false});
        windows->add(Window{200, 1, "Terminal", "XTerm", 999999, {}, true, true});
        windows->add(Window{300, 1, "Panel", "Dock", 999999, {}, false});
        server->setDesktopWindows(windows);
        // The screen starts fully in the background colour; tests add orange rectangles to it.
        screen = std::make_shared<Platform::FakeScreenCapture>(640, 480, BACKGROUND);
        server->setScreenCapture(screen);
        while (eval("libs.win.process('" + programName + "')") == "0") Poco::Thread::sleep(5);
    }

    // The process is killed and waited for before the base teardown, so it never outlives its
    // test.
    void TearDown() override {
        Poco::Process::kill(*program);
        program->wait();
        LibFixture::TearDown();
    }

    std::string ownName() const { return programName; }
    int ownPid() const { return program->id(); }

    // A picture of width x height in the background colour with an orange inside, one pixel from its edge.
    void writePicture(const std::string& name, int width, int height) {
        Platform::ScreenImage image;
        image.width = width;
        image.height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Example: for 10x8 the orange inside is the 8x6 block from 1,1 to 8,6. That is
                // the size of the rectangles the findimage test adds, so a match is reported one
                // pixel up and left of a rectangle.
                const bool inside = x > 0 && y > 0 && x < width - 1 && y < height - 1;
                const std::uint32_t colour = inside ? ORANGE : BACKGROUND;
                // Each 0xRRGGBB value goes out as three bytes: red, then green, then blue.
                image.rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
                image.rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
                image.rgb.push_back(static_cast<std::uint8_t>(colour));
            }
        folder.write(name, PngEncoder::encode(image));
    }

    // The fakes are kept after being installed so tests can add windows, set the active one and
    // read recorded calls.
    std::shared_ptr<Platform::FakeDesktopWindows> windows;
    std::shared_ptr<Platform::FakeScreenCapture> screen;
    std::string programName;
    std::unique_ptr<Poco::ProcessHandle> program;
};

TEST_F(WinLib, targetsByHandleAndByProgramName) {
    // Makes 200 the active window so active() has a known answer.
    windows->setActive(200);
    const std::string self = ownName();
    const struct {
        std::string expression;
        std::string expected;
    } cases[] = {
        {"libs.win.active()", "200"},
        {"libs.win.desktop()", "1"},
        {"libs.win.process('" + self + "')", std::to_string(ownPid())},
        {"libs.win.process('no-such-program')", "0"},
        {"libs.win.window('" + self + "')", "100"},   // the program's first main window
        {"libs.win.window('no-such-program')", "0"},
        {"libs.win.title(100)", "Notes"},
        {"libs.win.title('" + self + "')", "Notes"},
        {"libs.win.title('no-such-program')", ""},
        {"libs.win.title(999)", ""},
        {"libs.win.title('100')", ""},   // digits in a string are still a name
        {"libs.win.class(100)", "Editor"},
        {"libs.win.class('" + self + "')", "Editor"},
        {"libs.win.class(102)", "Button"},
        {"libs.win.class(999)", ""},
        {"libs.win.title()", "error: bad argument #1 to '?' (number expected, got no value)"},
    };
    for (const auto& c : cases) {
        const std::string value = eval(c.expression);
        // rfind at position 0 is a prefix test. Error cases are matched only on the Lua message
        // part, since the rest of the text shows the function as '?'.
        if (c.expected.rfind("error: ", 0) == 0) {
            EXPECT_THAT(value, HasSubstr("number expected, got no value")) << c.expression;
        } else {
            EXPECT_EQ(value, c.expected) << c.expression;
        }
    }
}

TEST_F(WinLib, listsMainWindowsAndProcesses) {
    // The plain list gives only 100 and 200, each with an empty name. The Dock window 300 and the
    // child buttons are left out.
    EXPECT_EQ(run("local t = {} for _, w in ipairs(libs.win.list()) do t[#t + 1] = w.handle .. ':' .. w.title .. ':' .. w.name .. ':' .. w.pid end "
                  "return table.concat(t, ',')"),
              "100:Notes::" + std::to_string(ownPid()) + ",200:Terminal::999999");
    // With processes: every process, with its program's main window where it has one.
    EXPECT_EQ(run("for _, p in ipairs(libs.win.list(true)) do if p.pid == " + std::to_string(ownPid()) +
                  " then return p.name .. ':' .. p.handle .. ':' .. p.title end end"),
              ownName() + ":100:Notes");
    // Pid 1 must appear exactly once in the process list, whether or not it has a window.
    EXPECT_EQ(run("local n = 0 for _, p in ipairs(libs.win.list(true)) do if p.pid == 1 then n = n + 1 end end return n"), "1");
}

TEST_F(WinLib, findAndFindAllWalkTheTreeTopFirst) {
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"libs.win.find(nil, 'Notes')", "100"},
        {"libs.win.find('editor', nil)", "100"},       // letter case does not matter
        {"libs.win.find('Editor', 'Terminal')", "0"},
        {"libs.win.find('Button', 'Italic')", "0"},    // not a top-level window
        {"libs.win.find(100, 0, 'Button', nil)", "102"},
        {"libs.win.find(100, 102, 'Button', nil)", "101"},
        {"libs.win.find(100, 101, 'Button', nil)", "0"},
        {"libs.win.find(100, 0, nil, 'bold')", "101"},
        {"table.concat(libs.win.findall(100, 'Button', nil), ',')", "102,101"},
        {"table.concat(libs.win.findall(100, 'Button', nil, true), ',')", "102,101,103"},
        {"table.concat(libs.win.findall(0, nil, nil), ',')", "300,200,100"},
        {"#libs.win.findall(100, 'Editor', nil, true)", "0"},
    };
    // The four-argument find looks under a parent after a given child: after 0 it gives 102, after
    // 102 it gives 101, after 101 nothing. findall gives children in the reverse of the order they
    // were added, and with true it also takes in the grandchild 103.
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    // Too few arguments raise an error that names the arguments needed.
    EXPECT_THAT(eval("libs.win.find('Editor')"), HasSubstr("needs a class and a title"));
    EXPECT_THAT(eval("libs.win.findall(0, 'Editor')"), HasSubstr("needs a parent, a class and a title"));
}

TEST_F(WinLib, switchToAndItsWait) {
    // An unknown handle and an unknown name change nothing: no window is active and the fake
    // records no call.
    EXPECT_EQ(run("libs.win.switchto(999) libs.win.switchto('no-such-program') return libs.win.active()"), "0");
    EXPECT_TRUE(windows->calls().empty());
    // Switching by name activates the program's main window, 100, with one request.
    EXPECT_EQ(run("libs.win.switchto('" + ownName() + "') return libs.win.active()"), "100");
    EXPECT_EQ(windows->activations(100), 1u);
    // Already in front: nothing to do.
    run("libs.win.switchtowait(100)");
    // switchtowait on the window already in front sends no new request.
    EXPECT_EQ(windows->activations(100), 1u);

    // A window that never comes to the front is asked every 10 ms until the time is up (100 ms by default).
    const struct {
        const char* call;
        long milliseconds;
    } waits[] = {{"libs.win.switchtowait(200)", 100}, {"libs.win.switchtowait(200, 40)", 40}};
    // Each call must last at least its time and ask at least twice, but no more than time/10+1
    // times. That allows 11 requests for 100 ms and 5 for 40 ms.
    for (const auto& w : waits) {
        const std::size_t before = windows->activations(200);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(std::string(w.call) + " return 'back'"), "back");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const std::size_t asked = windows->activations(200) - before;
        EXPECT_GE(waited, w.milliseconds) << w.call;
        EXPECT_GE(asked, 2u) << w.call;
        EXPECT_LE(asked, static_cast<std::size_t>(w.milliseconds / 10 + 1)) << w.call;
    }
    // Window 200 never came to the front, so 100 is still active after both waits.
    EXPECT_EQ(eval("libs.win.active()"), "100");
}

TEST_F(WinLib, closeQuitAndKill) {
    // close and quit, by handle or by program name, each record one "close 100". Handle 0 and an
    // unknown name record nothing.
    run("libs.win.close(100) libs.win.quit('" + ownName() + "') libs.win.close(0) libs.win.close('no-such-program')");
    EXPECT_THAT(windows->calls(), ::testing::ElementsAre("close 100", "close 100"));

    const struct {
        const char* call;
    } refused[] = {{"libs.win.kill('no-such-program')"}, {"libs.win.kill(0)"}, {"libs.win.kill(-1)"}};
    // An unknown name, 0 and -1 all raise the same exception.
    for (const auto& c : refused) EXPECT_EQ(eval(c.call), "error: System exception: cannot kill process") << c.call;

    // A program of a name of its own, ended by name and by id.
    const std::string sleeper = "quenlor-sleeper-" + std::to_string(Poco::Process::id());
    Poco::File("/bin/sleep").copyTo(folder.file(sleeper));
    Poco::ProcessHandle byName = Poco::Process::launch(folder.file(sleeper), {"100"});
    // This one runs plain /bin/sleep, so only its pid reaches it.
    Poco::ProcessHandle byId = Poco::Process::launch("/bin/sleep", {"100"});
    while (eval("libs.win.process('" + sleeper + "')") == "0") Poco::Thread::sleep(5);
    // kill returns without waiting. The returned text only shows the script ran past the call.
    EXPECT_EQ(run("libs.win.kill('" + sleeper + "') return 'sent'"), "sent");
    EXPECT_EQ(run("libs.win.kill(" + std::to_string(byId.id()) + ") return 'sent'"), "sent");
    // Ended by SIGTERM: POCO reports a signal as 256 plus its number.
    EXPECT_EQ(byName.wait(), 256 + 15);
    EXPECT_EQ(byId.wait(), 256 + 15);
}

TEST_F(WinLib, postAndSendDoNothingAndSaySoOnce) {
    // Collects what is logged under "Lib" so the notice can be counted.
    LogCapture log("Lib");
    // post answers false and send answers 0, and neither reaches the fake.
    EXPECT_EQ(eval("libs.win.post(100, 16, 0, 0)"), "false");
    EXPECT_EQ(eval("libs.win.send(100, 16, 0, 0)"), "0");
    // post with two arguments is rejected at the third.
    EXPECT_THAT(eval("libs.win.post(100, 16)"), HasSubstr("bad argument #3"));
    std::size_t said = 0;
    for (const std::string& text : log.texts()) said += text.find("which this platform does not have") != std::string::npos;
    // Once per process: an earlier test may have said it already.
    EXPECT_LE(said, 1u);
    EXPECT_TRUE(windows->calls().empty());
}

TEST_F(WinLib, findImageGivesTheUpperOccurrenceInTheWindowsArea) {
    // Three 8x6 orange blocks. With the picture's one-pixel frame, a match is reported one pixel
    // up and left of a block: 101,51 gives 100,50.
    screen->add({101, 51, 8, 6, ORANGE});
    screen->add({301, 41, 8, 6, ORANGE});
    // Columns 631 to 638 and rows 473 to 478. The 10x8 picture placed at 630,472 then ends exactly
    // on column 639 and row 479.
    screen->add({631, 473, 8, 6, ORANGE});   // at the screen's last row and column
    writePicture("button.png", 10, 8);
    // Its orange inside is 10x6, wider than every block, so it matches nowhere.
    writePicture("big.png", 12, 8);
    folder.write("broken.png", "not a picture");
    // This area starts at y 45, so the match at 300,40 lies partly above it, and 100,50 is the
    // upper one inside.
    windows->add(Window{400, 1, "Lower half", "Area", 0, {0, 45, 640, 435}});
    // The area runs past the screen and is cut to 600..639 by 440..479, which still holds the
    // corner block.
    windows->add(Window{401, 1, "Off screen", "Area", 0, {600, 440, 200, 200}});
    const struct {
        std::string call;
        const char* expected;
    } cases[] = {
        {"libs.win.findimage('button.png')", "300,40"},                // the upper of three
        {"libs.win.findimage('" + folder.file("button.png") + "', 0)", "300,40"},
        {"libs.win.findimage('button.png', 100)", "300,40"},           // inside the window at 250,0
        {"libs.win.findimage('button.png', 400)", "100,50"},           // the upper one lies outside this one
        {"libs.win.findimage('button.png', 401)", "630,472"},          // clipped to the screen
        {"libs.win.findimage('button.png', 1)", "300,40"},             // the desktop window
        {"libs.win.findimage('big.png')", "-1,-1"},
        {"libs.win.findimage('broken.png')", "-1,-1"},
        {"libs.win.findimage('missing.png')", "-1,-1"},
        {"libs.win.findimage('button.png', 999)", "-1,-1"},            // no window, no area
    };
    // x and y both come back as -1 when there is no picture, no window or no match.
    for (const auto& c : cases) EXPECT_EQ(run("local x, y = " + c.call + " return x .. ',' .. y"), c.expected) << c.call;
}

TEST_F(WinLib, picturesLoadFromPngAndJpeg) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {0x10, 0x80, 0xf0});
    // Even at quality 100, JPEG does not keep the colours exactly.
    ASSERT_TRUE(stbi_write_jpg(folder.file("solid.jpg").c_str(), 16, 16, 3, rgb.data(), 100));
    const RgbImage jpeg = RgbImage::load(folder.file("solid.jpg"));
    ASSERT_EQ(jpeg.width, 16);
    ASSERT_EQ(jpeg.height, 16);
    // JPEG is lossy: every channel close to the colour written.
    const std::uint32_t pixel = jpeg.pixels[5 * 16 + 5];
    EXPECT_NEAR(static_cast<int>(pixel >> 16), 0x10, 8);
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xff), 0x80, 8);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), 0xf0, 8);
    writePicture("p.png", 3, 3);
    const RgbImage png = RgbImage::load(folder.file("p.png"));
    ASSERT_EQ(png.width, 3);
    // In a 3x3 picture only the centre, index 4, is inside, and index 0 is a frame corner.
    EXPECT_EQ(png.pixels[4], ORANGE);
    EXPECT_EQ(png.pixels[0], BACKGROUND);
}

TEST(ImageSearch, aPixelMatchesUnlessAllThreeColoursDiffer) {
    const struct {
        std::uint32_t a, b;
        bool matches;
    } cases[] = {
        {0x102030, 0x102030, true},  {0x102030, 0x10ffff, true}, {0x102030, 0xff20ff, true},
        {0x102030, 0xffff30, true},  {0x102030, 0x112131, false}, {0x000000, 0xffffff, false},
    };
    // 0x10ffff keeps red and matches. 0x112131 differs in every channel, each by only 1, and does
    // not match.
    for (const auto& c : cases) EXPECT_EQ(ImageSearch::matches(c.a, c.b), c.matches) << std::hex << c.a << " " << c.b;
    // The search agrees with the plain one on a screen full of near misses.
    RgbImage screenImage{40, 30, std::vector<std::uint32_t>(40 * 30)};
    // Masking with 0x030303 leaves every channel between 0 and 3. The rule above therefore lets
    // many places partly match.
    for (std::size_t i = 0; i < screenImage.pixels.size(); ++i) screenImage.pixels[i] = static_cast<std::uint32_t>((i * 2654435761u) & 0x030303);
    RgbImage picture{3, 2, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) picture.pixels.push_back(screenImage.pixels[static_cast<std::size_t>(y + 17) * 40 + x + 29]);
    const ImagePlace plain = ImageSearch::findPlain(screenImage, picture);
    const ImagePlace fast = ImageSearch(picture).find(screenImage);
    ASSERT_TRUE(plain.found());
    EXPECT_EQ(fast.x, plain.x);
    EXPECT_EQ(fast.y, plain.y);
}

} // namespace
} // namespace Quenlor::Test
