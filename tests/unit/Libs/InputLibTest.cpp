// The keyboard, mouse, joystick and digitizer libraries on legacy input with a recording system input:
// what each call delivers, in which flushes, and the errors.

#include "InputLibFixture.h"

#include "Libs/joystick/Joystick.h"

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
namespace F = Platform::InputFlags;


// Each inner Send is one flush of the recorder, with flag 0 for a press and 2 for a release.
// press('ctrl', 'c') presses and releases each key in turn, one flush per key (17, then 67).
// stroke instead gathers all presses into one flush and all releases into the next.
TEST_F(InputLib, keyboardPressStrokeDownUp) {
    EXPECT_EQ(run("libs.keyboard.press('ctrl', 'c')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(17, 0), key(17, 2)}, Send{key(67, 0), key(67, 2)}));
    // the combination: modifiers wrap the other keys, released in reverse
    EXPECT_EQ(run("libs.keyboard.stroke('a', 'ctrl', 'b', 'lshift')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(17, 0), key(160, 0), key(65, 0), key(66, 0)},
                                     Send{key(66, 2), key(65, 2), key(160, 2), key(17, 2)}));
    // With no names stroke delivers nothing, not even an empty flush.
    EXPECT_EQ(run("libs.keyboard.stroke()"), "nil");
    EXPECT_TRUE(sends().empty());
    // stroke reads every name first: a faulty one sends nothing
    EXPECT_THAT(run("libs.keyboard.stroke('ctrl', {})"), ::testing::HasSubstr("bad argument #2"));
    EXPECT_TRUE(sends().empty());
    // down and up stop at the first faulty name, after the earlier ones were delivered
    EXPECT_THAT(run("libs.keyboard.down('shift', {}, 'a')"), ::testing::HasSubstr("bad argument #2"));
    EXPECT_THAT(sends(), ElementsAre(Send{key(16, 0)}));
    // up takes a key code as well as a name: 65 is released as key 65, each argument in its own
    // flush.
    EXPECT_EQ(run("libs.keyboard.up('shift', 65)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(16, 2)}, Send{key(65, 2)}));
    EXPECT_EQ(run("libs.keyboard.test()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(91, 0), key(91, 2)}));
}

// character keeps only the low 16 bits of its code, so 0x100E9 is sent as unit 0xE9 with flags 4
// and 6. 0xE001 gets flags 5 and 7, one bit more than a plain unit.
TEST_F(InputLib, keyboardCharactersTextAndQuestions) {
    EXPECT_EQ(run("libs.keyboard.character(0x100E9); libs.keyboard.char(0xE001)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{unicode(0xE9, 4), unicode(0xE9, 6)}, Send{unicode(0xE001, 5), unicode(0xE001, 7)}));
    // text splits its UTF-8 into UTF-16 units, each pressed and released within the same single
    // flush. A character outside the basic plane arrives as the two surrogate units 0xD83D and
    // 0xDE42.
    EXPECT_EQ(run("libs.keyboard.text('\xc3\xa9\xf0\x9f\x99\x82')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{unicode(0xE9, 4), unicode(0xE9, 6), unicode(0xD83D, 4), unicode(0xD83D, 6),
                                          unicode(0xDE42, 4), unicode(0xDE42, 6)}));
    // iskey takes a name or a code, as a number or as a numeric string; ismodifier knows
    // side-specific names such as LShift and names such as altgr. None of these questions sends
    // input.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"libs.keyboard.iskey('65')", "true"},        {"libs.keyboard.iskey(65)", "true"},
        {"libs.keyboard.iskey('nothing')", "false"},  {"libs.keyboard.iskey('none')", "false"},
        {"libs.keyboard.iskey('F5')", "true"},        {"libs.keyboard.ismodifier('LShift')", "true"},
        {"libs.keyboard.ismodifier('a')", "false"},   {"libs.keyboard.ismodifier('altgr')", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.expression), c.value) << c.expression;
    EXPECT_TRUE(sends().empty());
}

// Both libraries reach the same zoom code. Ctrl is held in its own flush around a single wheel
// notch of 120, positive to zoom in and negative to zoom out.
TEST_F(InputLib, zoomShortcutsAreSharedByBothLibraries) {
    EXPECT_EQ(run("libs.keyboard.zoomin()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(17, 0)}, Send{mouse(0, 0, 120, F::MouseWheel)}, Send{key(17, 2)}));
    EXPECT_EQ(run("libs.mouse.zoomout()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(17, 0)}, Send{mouse(0, 0, -120, F::MouseWheel)}, Send{key(17, 2)}));
}

// Buttons map to flag pairs: left 2/4, right 8/16, middle release 0x40, and x1 0x80/0x100 with
// data 1. click with several names clicks each in its own flush, in argument order; double clicks
// twice within one flush.
TEST_F(InputLib, mouseButtonsMovesAndPosition) {
    EXPECT_EQ(run("libs.mouse.click()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)}));
    EXPECT_EQ(run("libs.mouse.click('right', 'left')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 8), mouse(0, 0, 0, 16)}, Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)}));
    EXPECT_EQ(run("libs.mouse.double('x1')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 1, 0x80), mouse(0, 0, 1, 0x100), mouse(0, 0, 1, 0x80), mouse(0, 0, 1, 0x100)}));
    EXPECT_EQ(run("libs.mouse.down(); libs.mouse.up('middle')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 2)}, Send{mouse(0, 0, 0, 0x40)}));
    // moveraw sends a relative move (flag 1) with the given deltas. moveto sends an absolute move
    // scaled to the recorder's 1920 by 1080 screen, so pixel 960 of 1920 becomes 32769. Scrolling
    // multiplies notches by 120, so vscroll(-2) gives -240.
    EXPECT_EQ(run("libs.mouse.moveraw(5, -6); libs.mouse.moveto(960, 540); libs.mouse.vscroll(-2); libs.mouse.hscroll(1)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(5, -6, 0, 1)}, Send{mouse(32769, 32769, 0, 0x8001)},
                                     Send{mouse(0, 0, -240, 0x800)}, Send{mouse(0, 0, 120, 0x1000)}));
    // the recorder's pointer followed the absolute move: moveby starts from it
    EXPECT_EQ(run("local x, y = libs.mouse.position(); return x .. ',' .. y"), "960,540");
    // From 960,540 a move by -960,-540 lands on pixel 0,0, which is sent as the absolute 1,1.
    EXPECT_EQ(run("libs.mouse.moveby(-960, -540)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(1, 1, 0, 0x8001)}));
    // Together the three calls yield one flush holding a left press and a left release.
    EXPECT_EQ(run("libs.mouse.dragbegin(); libs.mouse.dragend(); libs.mouse.test()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)}));
    // moveto needs both coordinates; the missing y is argument 2.
    EXPECT_THAT(run("libs.mouse.moveto(1)"), ::testing::HasSubstr("bad argument #2"));
}

// On legacy input these calls succeed without delivering any input, and require returns the same
// tables that libs holds.
TEST_F(InputLib, joystickAndDigitizerDoNothingOnLegacyInput) {
    EXPECT_EQ(run("libs.joystick.look(1, 2); libs.joystick.rotate(3, 4); libs.joystick.throttle(5)"), "nil");
    EXPECT_EQ(run("libs.digitizer.moveto(1, 2); libs.digitizer.moveby(3, 4); libs.digitizer.status('inrange')"), "nil");
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(eval("require('digitizer') == libs.digitizer and require('joystick') == libs.joystick"), "true");
}

// normalize clamps the value into the input range, maps it linearly onto the output range and
// rounds half away from zero. For example, 25 of 0..100 onto 0..255 is 0.25 * 255 = 63.75, which
// gives 64. Likewise 50 onto -32768..32767 is -32768 + 0.5 * 65535 = -0.5, which gives -1.
TEST(JoystickNormalize, examples) {
    const struct {
        int value, inMin, inMax, outMin, outMax, result;
    } cases[] = {
        {50, 0, 100, -32768, 32767, -1},   // exactly -0.5: halves away from zero
        {150, 0, 100, 0, 255, 255},        // clamped to the input range first
        {-5, 0, 100, 0, 255, 0},
        {5, 10, 10, 0, 100, 0},            // empty input range
        {5, 10, 10, 7, 100, 7},
        {25, 0, 100, 0, 255, 64},          // 63.75
        {1, 0, 3, 0, 10, 3},               // 3.33
        {2, 0, 4, 0, 5, 3},                // 2.5 up
        {2, 0, 4, -5, 0, -3},              // -2.5 away from zero
        {100, 0, 100, 32767, -32768, 32767},   // reversed output range: the last clamp (to outMin) wins
        {7, 10, 0, 0, 100, 0},                 // reversed input range: clamped to inMin last
    };
    for (const auto& c : cases)
        EXPECT_EQ(Joystick::normalize(c.value, c.inMin, c.inMax, c.outMin, c.outMax), c.result)
            << c.value << " " << c.inMin << " " << c.inMax << " " << c.outMin << " " << c.outMax;
}

// The script form needs all five arguments; with four it rejects the missing fifth.
TEST_F(InputLib, normalizeFromScripts) {
    EXPECT_EQ(eval("libs.joystick.normalize(50, 0, 100, -32768, 32767)"), "-1");
    EXPECT_EQ(eval("libs.joystick.normalize(150, 0, 100, 0, 255)"), "255");
    EXPECT_THAT(run("libs.joystick.normalize(1, 2, 3, 4)"), ::testing::HasSubstr("bad argument #5"));
}

TEST_F(InputLib, withoutFactoryEveryCallFails) {
    // The factory is kept aside so it can be put back before the context check.
    auto factory = inputServer->factory;
    inputServer->factory.reset();
    // Without a factory every library call fails with Poco's null pointer message, the question
    // iskey included.
    for (const char* call : {"libs.mouse.position()", "libs.keyboard.press('a')", "libs.keyboard.iskey('a')",
                             "libs.joystick.look(1, 2)", "libs.digitizer.status('x')", "libs.mouse.click()"})
        EXPECT_EQ(run(call), "error: Null pointer") << call;
    // normalize needs no builder
    EXPECT_EQ(eval("libs.joystick.normalize(1, 0, 2, 0, 4)"), "2");
    // With the factory back, clearing the global context makes the library fail on the missing
    // context instead.
    inputServer->factory = factory;
    lua_pushnil(L);
    lua_setglobal(L, "context");
    EXPECT_EQ(run("libs.keyboard.press('a')"), "error: Exception: context not available at current execution state");
}

TEST_F(InputLib, heldInputIsReleasedWhenTheInstanceStops) {
    EXPECT_EQ(run("libs.keyboard.press('a')"), "nil");
    // an instance that only pressed and released leaves the others' held keys alone
    auto other = std::make_shared<LibContext>(server.get(), nullptr, session, Poco::UUID(), folder.file("other.lua"));
    other.reset();
    EXPECT_EQ(system->releases(), 0);
    // one that held a key has it released when it stops, also after its script failed
    EXPECT_THAT(run("libs.keyboard.down('shift'); error('broken')"), ::testing::HasSubstr("broken"));
    EXPECT_EQ(system->releases(), 0);
    // The state is closed before the context is dropped, and L is cleared so TearDown does not
    // close it again. Only the context's destruction brings the count to one.
    lua_close(L);
    L = nullptr;
    context.reset();
    EXPECT_EQ(system->releases(), 1);
}

} // namespace
} // namespace Quenlor::Test
