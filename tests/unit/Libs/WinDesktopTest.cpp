// The win library on a real X server with a window manager (jwm under Xvfb) and windows the test
// opens itself: the list, the active window, switching, titles, classes, finding, closing and pictures
// on the screen. Skipped when Xvfb or jwm is missing.

#include "LibFixture.h"

#include "Libs/screen/PngEncoder.h"
#include "platform/DesktopWindows.h"
#include "platform/ScreenCapture.h"
#include "support/DesktopSession.h"
#include "support/XvfbSession.h"

#include <Poco/File.h>
#include <Poco/Thread.h>

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

class WinDesktop : public LibFixture {
protected:
    static void SetUpTestSuite() {
        try {
            xvfb = new XvfbSession();
            manager = new WindowManager(xvfb->display());
        } catch (const std::exception& e) {
            skipReason = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete manager;
        delete xvfb;
        manager = nullptr;
        xvfb = nullptr;
    }

    void SetUp() override {
        if (!manager) GTEST_SKIP() << "no desktop for the window tests: " << skipReason;
        LibFixture::SetUp();
        server->setDesktopWindows(Platform::DesktopWindows::create(xvfb->display()));
        server->setScreenCapture(Platform::ScreenCapture::create(xvfb->display()));
    }

    // The three bars the test windows draw, with a one-pixel frame of their background; in another
    // order when shuffled, which no window shows.
    void writeBars(const std::string& name, bool shuffled) {
        std::uint32_t bars[] = {0xff8000, 0x00c0ff, 0x80ff40};
        if (shuffled) std::swap(bars[0], bars[2]);
        Platform::ScreenImage image;
        image.width = 26;
        image.height = 18;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 26; ++x) {
                const bool inside = x >= 1 && x < 25 && y >= 1 && y < 17;
                const std::uint32_t colour = inside ? bars[(x - 1) / 8] : 0x202020;
                image.rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
                image.rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
                image.rgb.push_back(static_cast<std::uint8_t>(colour));
            }
        folder.write(name, PngEncoder::encode(image));
    }

    // Asks again until the expression gives the value or two seconds passed (window managers answer
    // requests in their own time).
    std::string evalUntil(const std::string& expression, const std::string& wanted) {
        std::string value;
        for (int i = 0; i < 200; ++i) {
            value = eval(expression);
            if (value == wanted) break;
            Poco::Thread::sleep(10);
        }
        return value;
    }

    static XvfbSession* xvfb;
    static WindowManager* manager;
    static std::string skipReason;
};

XvfbSession* WinDesktop::xvfb = nullptr;
WindowManager* WinDesktop::manager = nullptr;
std::string WinDesktop::skipReason;

TEST_F(WinDesktop, listActiveSwitchTitleClassFindAndClose) {
    // The second window's program runs under a name no other test uses, so name lookups find it alone.
    const std::string betaName = "quenlor-beta-" + std::to_string(Poco::Process::id());
    Poco::File(TestWindow::defaultProgram()).copyTo(folder.file(betaName));
    TestWindow alpha(xvfb->display(), "Alpha window", "QuenlorAlpha", 40, 40, 300, 200);
    TestWindow beta(xvfb->display(), "Beta window", "QuenlorBeta", 420, 120, 300, 200, folder.file(betaName));
    const std::string a = std::to_string(alpha.handle()), b = std::to_string(beta.handle());

    EXPECT_EQ(evalUntil("(function() local t = {} for _, w in ipairs(libs.win.list()) do t[#t + 1] = w.handle .. '=' .. w.title .. '/' .. w.pid end return table.concat(t, ',') end)()",
                        a + "=Alpha window/" + std::to_string(alpha.pid()) + "," + b + "=Beta window/" + std::to_string(beta.pid())),
              a + "=Alpha window/" + std::to_string(alpha.pid()) + "," + b + "=Beta window/" + std::to_string(beta.pid()));
    EXPECT_EQ(eval("libs.win.title(" + a + ")"), "Alpha window");
    EXPECT_EQ(eval("libs.win.class(" + b + ")"), "QuenlorBeta");
    EXPECT_EQ(eval("libs.win.process('" + betaName + "')"), std::to_string(beta.pid()));
    EXPECT_EQ(eval("libs.win.window('" + betaName + "')"), b);
    EXPECT_EQ(eval("libs.win.title('" + betaName + "')"), "Beta window");
    EXPECT_NE(eval("libs.win.desktop()"), "0");
    // Through the window manager's frames to the applications' windows.
    EXPECT_EQ(eval("libs.win.find(nil, 'Alpha window')"), a);
    EXPECT_EQ(eval("libs.win.find('quenlorbeta', nil)"), b);
    EXPECT_EQ(eval("libs.win.find('QuenlorBeta', 'Alpha window')"), "0");

    // Switching: the window manager makes each the active one in turn.
    run("libs.win.switchtowait(" + a + ", 2000)");
    EXPECT_EQ(evalUntil("libs.win.active()", a), a);
    run("libs.win.switchto('" + betaName + "')");
    EXPECT_EQ(evalUntil("libs.win.active()", b), b);
    run("libs.win.switchto(" + a + ")");
    EXPECT_EQ(evalUntil("libs.win.active()", a), a);

    // Closing asks the application politely; it says so and ends.
    run("libs.win.close(" + b + ")");
    EXPECT_TRUE(beta.closesWithin(5000));
    EXPECT_EQ(evalUntil("#libs.win.list()", "1"), "1");
    run("libs.win.quit(" + a + ")");
    EXPECT_TRUE(alpha.closesWithin(5000));
}

TEST_F(WinDesktop, findImageFindsWhatAWindowDrew) {
    writeBars("bars.png", false);
    writeBars("shuffled.png", true);
    TestWindow lower(xvfb->display(), "Lower", "QuenlorLower", 500, 300, 200, 150);
    TestWindow upper(xvfb->display(), "Upper", "QuenlorUpper", 100, 60, 200, 150);
    const auto lowerAt = windowPosition(xvfb->display(), lower.handle());
    const auto upperAt = windowPosition(xvfb->display(), upper.handle());
    ASSERT_GE(upperAt.first, 0);
    ASSERT_LT(upperAt.second, lowerAt.second);
    // The bars lie at 20,20 in each window; the picture has a pixel of frame around them.
    auto expected = [](std::pair<int, int> at) { return std::to_string(at.first + 19) + "," + std::to_string(at.second + 19); };
    EXPECT_EQ(evalUntil("(function() local x, y = libs.win.findimage('bars.png') return x .. ',' .. y end)()", expected(upperAt)),
              expected(upperAt));   // the upper of the two
    EXPECT_EQ(eval("(function() local x, y = libs.win.findimage('bars.png', " + std::to_string(lower.handle()) +
                   ") return x .. ',' .. y end)()"),
              expected(lowerAt));
    EXPECT_EQ(eval("(function() local x, y = libs.win.findimage('shuffled.png') return x .. ',' .. y end)()"), "-1,-1");
    EXPECT_EQ(eval("(function() local x, y = libs.win.findimage('missing.png') return x .. ',' .. y end)()"), "-1,-1");
}

} // namespace
} // namespace Quenlor::Test
