// Legacy input delivered to a real X server (Xvfb) through XTEST: a window records what arrives.

#include "Input/WinLegacyInputBuilder.h"
#include "Libs/utf8/Utf8Text.h"
#include "platform/HidDevice.h"
#include "platform/SystemInput.h"
#include "support/TestSupport.h"
#include "support/XProbe.h"
#include "support/XvfbSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;

class XTestInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (XvfbSession::installed()) xvfb = new XvfbSession();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        system = Platform::SystemInput::create(xvfb->display());
        builder = std::make_unique<WinLegacyInputBuilder>(system);
        recorder = std::make_unique<XProbe::KeyRecorder>(xvfb->display());
    }
    void TearDown() override {
        recorder.reset();
        if (system) system->releaseAll();
    }

    static XvfbSession* xvfb;
    std::shared_ptr<Platform::SystemInput> system;
    std::unique_ptr<WinLegacyInputBuilder> builder;
    std::unique_ptr<XProbe::KeyRecorder> recorder;
};

XvfbSession* XTestInput::xvfb = nullptr;

// The number of key presses in a UTF-8 text (one per code point).
std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST_F(XTestInput, textWithAccentsCjkAndEmojiLandsOnceInOrder) {
    const std::string text = u8"héllo Wörld Ñandú 日本語 🙂🎉 ABC xyz ß€!";
    builder->text(text).flush();
    EXPECT_EQ(recorder->waitForTyped(codePoints(text)), text);
    // typed again: the spare keycodes still hold some of the characters
    recorder->clear();
    builder->text(text).flush();
    EXPECT_EQ(recorder->waitForTyped(codePoints(text)), text);
    system->releaseAll();
    EXPECT_EQ(XProbe::heldKeys(xvfb->display()), 0);
}

TEST_F(XTestInput, manyDistinctCharactersAllLand) {
    // more different characters than there are spare keycodes, so every keycode is mapped many times
    std::mt19937 random(7);
    std::u32string characters;
    std::string text;
    const char32_t ranges[][2] = {{0xC0, 0x17F}, {0x391, 0x3C9}, {0x410, 0x44F}, {0x4E00, 0x4FFF}, {0x1F600, 0x1F64F}};
    for (int i = 0; i < 300; ++i) {
        const auto& range = ranges[random() % 5];
        const char32_t c = range[0] + random() % (range[1] - range[0] + 1);
        if (c == 0xD7 || c == 0xF7 || (c >= 0x3A2 && c <= 0x3A2)) continue;
        text += Utf8Text::encode(c);
    }
    builder->text(text).flush();
    EXPECT_EQ(recorder->waitForTyped(codePoints(text)), text);
}

TEST_F(XTestInput, keysArriveAsPressesAndReleasesInOrder) {
    builder->keyDown("ctrl").keyDown("A").keyUp("a").keyUp("ctrl").keyPress("f5").keyPress("enter").keyPress("rshift");
    builder->flush();
    EXPECT_THAT(recorder->waitForLines(10),
                ElementsAre("key press ffe3 -", "key press 61 61", "key release 61 61", "key release ffe3 -",
                            "key press ffc2 -", "key release ffc2 -", "key press ff0d a", "key release ff0d a",
                            "key press ffe2 -", "key release ffe2 -"));
    // a key the map has no keycode for is typed on a spare one; one without a keysym is dropped
    recorder->clear();
    builder->keyPress("f24").keyPress("noname").keyPress("nothing").keyPress("volumeup").flush();
    EXPECT_THAT(recorder->waitForLines(4),
                ElementsAre("key press ffd5 -", "key release ffd5 -", "key press 1008ff13 -", "key release 1008ff13 -"));
}

TEST_F(XTestInput, pointerMovesWhereAsked) {
    const std::string display = xvfb->display();
    const struct {
        int x, y;
    } places[] = {{0, 0}, {640, 400}, {1, 1}, {1279, 799}, {333, 777}, {1000, 3}};
    for (const auto& p : places) {
        builder->moveTo(p.x, p.y).flush();
        const XProbe::Point at = XProbe::pointer(display);
        EXPECT_NEAR(at.x, p.x, 1) << p.x << "," << p.y;
        EXPECT_NEAR(at.y, p.y, 1) << p.x << "," << p.y;
        // the builder reads the same position back
        EXPECT_NEAR(builder->cursorPosition().x, p.x, 1);
    }
    // moveBy starts where the pointer is now: the move before it was delivered
    builder->moveTo(100, 100).flush();
    builder->moveBy(25, -40).flush();
    XProbe::Point at = XProbe::pointer(display);
    EXPECT_NEAR(at.x, 125, 1);
    EXPECT_NEAR(at.y, 60, 1);
    builder->moveBy(-7, 9).flush();
    at = XProbe::pointer(display);
    EXPECT_NEAR(at.x, 118, 1);
    EXPECT_NEAR(at.y, 69, 1);
    // off the screen the pointer stops at its edge
    builder->moveTo(5000, -20).flush();
    at = XProbe::pointer(display);
    EXPECT_EQ(at.x, 1279);
    EXPECT_EQ(at.y, 0);
    // relative motion: Xvfb applies no acceleration to these small steps
    builder->moveTo(500, 500).flush();
    builder->moveRaw(3, -2).flush();
    at = XProbe::pointer(display);
    EXPECT_EQ(at.x, 503);
    EXPECT_EQ(at.y, 498);
}

TEST_F(XTestInput, buttonsAndWheelsArriveAsButtons) {
    builder->moveTo(300, 300);
    builder->click("left").click("right").click("middle").click("x1").click("x2").click("nothing");
    builder->vscroll(2).vscroll(-1).hscroll(1).hscroll(-1).flush();
    EXPECT_THAT(recorder->waitForLines(20),
                ElementsAre("button press 1", "button release 1", "button press 3", "button release 3", "button press 2",
                            "button release 2", "button press 8", "button release 8", "button press 9",
                            "button release 9", "button press 4", "button release 4", "button press 4",
                            "button release 4", "button press 5", "button release 5", "button press 7",
                            "button release 7", "button press 6", "button release 6"));
}

TEST_F(XTestInput, releaseAllLeavesNothingHeld) {
    const std::string display = xvfb->display();
    builder->keyDown("lshift").keyDown("ctrl").keyDown("\xc3\xa9").character(0xE9).flush();
    builder->moveTo(200, 200).buttonDown("left").flush();
    // the character's up record was sent with it; shift and ctrl stay, and the button
    EXPECT_EQ(XProbe::heldKeys(display), 2);
    EXPECT_EQ(XProbe::heldButtons(display), 1);
    system->releaseAll();
    EXPECT_EQ(XProbe::heldKeys(display), 0);
    EXPECT_EQ(XProbe::heldButtons(display), 0);
}

TEST_F(XTestInput, shiftedCharactersLeaveAHeldShiftAlone) {
    const std::string display = xvfb->display();
    builder->text("A!").flush();
    EXPECT_EQ(recorder->waitForTyped(2), "A!");
    EXPECT_EQ(XProbe::heldKeys(display), 0);
    // a Shift the script holds stays down through characters typed with Shift
    recorder->clear();
    builder->keyDown("lshift").flush();
    builder->text("A!b").flush();
    EXPECT_EQ(recorder->waitForTyped(3), "A!B");
    EXPECT_EQ(XProbe::heldKeys(display), 1);
    // characters on spare keycodes come out as they are, on either level, Shift held or not
    recorder->clear();
    const std::string spare = u8"éÉ日本語ßẞ🙂ÀàЖж";
    builder->text(spare).flush();
    EXPECT_EQ(recorder->waitForTyped(codePoints(spare)), spare);
    EXPECT_EQ(XProbe::heldKeys(display), 1);
    builder->keyUp("lshift").flush();
    EXPECT_EQ(XProbe::heldKeys(display), 0);
}

TEST_F(XTestInput, keyboardLayoutFromTheKeymap) {
    auto layout = Platform::KeyboardLayout::create(xvfb->display());
    const struct {
        int vk, scan;
    } scans[] = {{'A', 0x1E}, {'1', 0x02}, {13, 0x1C}, {38, 0x48}, {37, 0x4B}, {163, 0x1D}, {91, 0x5B}, {112, 0x3B}, {255, 0}};
    for (const auto& s : scans) EXPECT_EQ(layout->scanCode(s.vk), s.scan) << s.vk;
    const struct {
        int c, key;
    } keys[] = {{'a', 'A'}, {'A', 'A' | 0x100}, {'!', '1' | 0x100}, {';', 186}, {':', 186 | 0x100}, {' ', 32}, {0x4E16, -1}};
    for (const auto& k : keys) EXPECT_EQ(layout->keyForCharacter(k.c), k.key) << k.c;
}

TEST(XTestInputDisplay, missingDisplayDropsWithOneWarningAndComesBack) {
    if (!XvfbSession::installed()) GTEST_SKIP() << "Xvfb is not installed";
    LogCapture log("SystemInput");
    // a free display number, taken by an Xvfb only later
    int number = 0;
    {
        XvfbSession probe;
        number = std::stoi(probe.display().substr(1));
    }
    const std::string name = ":" + std::to_string(number);
    auto system = Platform::SystemInput::create(name);
    WinLegacyInputBuilder builder(system);
    EXPECT_FALSE(system->available());
    EXPECT_EQ(system->unavailableReason(), "no display");
    builder.keyPress("a").flush();
    builder.moveTo(10, 10).flush();
    EXPECT_EQ(builder.cursorPosition().x, 0);
    int warnings = 0;
    for (const auto& text : log.texts()) warnings += text.find("no display") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    {
        XvfbSession xvfb(number);
        builder.moveTo(42, 43).flush();
        EXPECT_TRUE(system->available());
        EXPECT_EQ(XProbe::pointer(name).x, 42);
    }
    // the display went away: calls are dropped, the program goes on
    builder.moveTo(50, 50).flush();
    builder.keyPress("a").flush();
    EXPECT_FALSE(system->available());
    {
        XvfbSession again(number);
        builder.moveTo(77, 78).flush();
        EXPECT_EQ(XProbe::pointer(name).y, 78);
        EXPECT_TRUE(system->unavailableReason().empty());
    }
}

} // namespace
} // namespace Quenlor::Test
