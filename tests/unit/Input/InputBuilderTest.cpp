// The input builders: key and button names, the records of legacy input, the factory's choice and
// status, on a recording system input.

#include "Config/EngineConfig2.h"
#include "Input/InputBuilderFactoryImpl.h"
#include "Input/WinLegacyInputBuilder.h"
#include "platform/fake/RecordingSystemInput.h"
#include "support/TestSupport.h"

#include <Poco/Logger.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quenlor::Test {
namespace {

using Platform::InputRecord;
namespace F = Platform::InputFlags;

// Builds the expected record for a virtual key with a zero second field. unicode() below does the
// reverse: it puts the unit in that field and leaves the key at zero.
InputRecord key(int vk, std::uint32_t flags) { return InputRecord::key(static_cast<std::uint16_t>(vk), 0, flags); }
InputRecord unicode(int unit, std::uint32_t flags) { return InputRecord::key(0, static_cast<std::uint16_t>(unit), flags); }
InputRecord mouse(int dx, int dy, int data, std::uint32_t flags) { return InputRecord::mouse(dx, dy, data, flags); }

std::vector<std::string> texts(const std::vector<InputRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.toString());
    return out;
}

// Each test gets a fresh 1920 by 1080 recording system, and the builder shares it. Absolute moves
// are scaled against that size.
class LegacyBuilder : public ::testing::Test {
protected:
    std::shared_ptr<Platform::RecordingSystemInput> system = std::make_shared<Platform::RecordingSystemInput>(1920, 1080);
    WinLegacyInputBuilder builder{system};

    // The records one call sequence delivers in its single flush.
    std::vector<std::string> delivered() {
        // Clearing after reading lets each later delivered() see only its own send, so the size
        // check of one holds.
        builder.flush();
        const auto sends = system->sends();
        EXPECT_EQ(sends.size(), 1u);
        system->clear();
        // The empty branch keeps front() from running when the size expectation has already
        // failed.
        return sends.empty() ? std::vector<std::string>() : texts(sends.front());
    }
};

// Several names share a code (shift and Shift, alt and option), so the set of codes shows which
// codes have no name at all.
TEST(KeyNames, tableHoldsEveryNameOnce) {
    EXPECT_EQ(InputBuilder::keyNames().size(), 308u);
    EXPECT_EQ(InputBuilder::buttonNames().size(), 7u);
    // every code of the table, and the names that differ from the obvious choice
    std::set<int> codes;
    for (const auto& entry : InputBuilder::keyNames()) codes.insert(entry.second);
    EXPECT_EQ(codes.count(18), 0u);   // no name for the generic Alt
    EXPECT_EQ(codes.count(42), 0u);
}

// Lookups ignore case, and key, button and modifier lookups are separate: "left" is key 37 and
// button 1, while "middle" is only a button. Decimal text resolves to its own number, a thousands
// comma included ("1,000" gives 1000), and "16" is a modifier like shift. Hex text, empty text and
// non-ASCII bytes give -1.
TEST(KeyNames, resolution) {
    auto system = std::make_shared<Platform::RecordingSystemInput>();
    WinLegacyInputBuilder b(system);
    const struct {
        const char* name;
        int key;
        int button;
        bool modifier;
    } cases[] = {
        {"shift", 16, -1, true},        {"Shift", 16, -1, true},       {"SHIFT", 16, -1, true},
        {"alt", 164, -1, true},         {"option", 164, -1, true},     {"altgr", 165, -1, true},
        {"rwin", 92, -1, true},         {"win", 91, -1, true},         {"lshift", 160, -1, true},
        {"a", 65, -1, false},           {"Z", 90, -1, false},          {"none", -1, -1, false},
        {"print", 44, -1, false},       {"help", 47, -1, false},       {"select", 41, -1, false},
        {"execute", 43, -1, false},     {"zoom", 251, -1, false},      {"play", 250, -1, false},
        {"left", 37, 1, false},         {"right", 39, 2, false},       {"up", 38, -1, false},
        {"middle", -1, 4, false},       {"center", -1, 4, false},      {"x1", -1, 5, false},
        {"x2", -1, 6, false},           {"7", 55, 7, false},           {"d7", 55, -1, false},
        {"digit7", 55, -1, false},      {"kp7", 103, -1, false},       {"keypad0", 96, -1, false},
        {"multiply", 106, -1, false},   {"kpdivide", 111, -1, false},  {"f1", 112, -1, false},
        {"F24", 135, -1, false},        {"volume_up", 175, -1, false}, {"media_play_pause", 179, -1, false},
        {"browser_home", 172, -1, false}, {"oem_102", 226, -1, false}, {"oem_clear", 254, -1, false},
        {"65", 65, 65, false},          {"1,000", 1000, 1000, false},  {"16", 16, 16, true},
        {"0x41", -1, -1, false},        {"nothing", -1, -1, false},    {"", -1, -1, false},
        {"\xc3\xa9", -1, -1, false},    {"1\xc3\xa9", -1, -1, false},  {"LeftCtrl", 162, -1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b.keyCode(c.name), c.key) << c.name;
        EXPECT_EQ(b.buttonCode(c.name), c.button) << c.name;
        EXPECT_EQ(b.isModifier(c.name), c.modifier) << c.name;
    }
}

TEST(Utf16, conversion) {
    EXPECT_EQ(InputBuilder::toUtf16("a\xc3\xa9\xe4\xb8\x96\xf0\x9f\x99\x82"), u"a\u00e9\u4e16\U0001F642");
    // malformed: a lone continuation byte, a cut sequence, an overlong form, a surrogate in UTF-8
    EXPECT_EQ(InputBuilder::toUtf16("\x80x"), u"\uFFFDx");
    // A cut sequence gives one U+FFFD for its prefix. The overlong C0 AF gives one per byte, and
    // the encoded surrogate ED A0 80 gives one for all three bytes.
    EXPECT_EQ(InputBuilder::toUtf16("\xe4\xb8"), u"\uFFFD");
    EXPECT_EQ(InputBuilder::toUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");
    EXPECT_EQ(InputBuilder::toUtf16("\xed\xa0\x80"), u"\uFFFD");
}

TEST_F(LegacyBuilder, keysAndCharacters) {
    builder.keyPress("a");
    EXPECT_THAT(delivered(), ::testing::ElementsAre(key(65, 0).toString(), key(65, F::KeyUp).toString()));
    // a name that does not resolve becomes 0xFFFF
    builder.keyDown("nothing").keyUp("ctrl");
    // An unresolved keyDown still queues a record, with key 0xFFFF.
    EXPECT_THAT(delivered(), ::testing::ElementsAre(key(0xFFFF, 0).toString(), key(17, 2).toString()));
    // Each character sends a down and an up record. Of these four units, only the two in 0xE0xx
    // carry the extra bit 1 (flags 5 and 7 against 4 and 6).
    builder.character(0xE001).character(0x00E9).character(0xE0FF).character(0xE100);
    EXPECT_THAT(delivered(), ::testing::ElementsAre(unicode(0xE001, 5).toString(), unicode(0xE001, 7).toString(),
                                                    unicode(0xE9, 4).toString(), unicode(0xE9, 6).toString(),
                                                    unicode(0xE0FF, 5).toString(), unicode(0xE0FF, 7).toString(),
                                                    unicode(0xE100, 4).toString(), unicode(0xE100, 6).toString()));
    // outside the basic plane: down and up for each surrogate half, in order
    builder.text("\xf0\x9f\x99\x82");
    // 0x1F642 - 0x10000 = 0xF642. The high half is 0xD800 + (0xF642 >> 10) = 0xD83D, and the low
    // half is 0xDC00 + (0xF642 & 0x3FF) = 0xDE42.
    EXPECT_THAT(delivered(), ::testing::ElementsAre(unicode(0xD83D, 4).toString(), unicode(0xD83D, 6).toString(),
                                                    unicode(0xDE42, 4).toString(), unicode(0xDE42, 6).toString()));
}

TEST_F(LegacyBuilder, pointerButtonsAndWheels) {
    // Expected values fit coordinate * 65536 / screen size, truncated toward zero, plus one. For
    // example, 960 of 1920 gives 32769. Nothing is clamped, so -10 gives -340 and 2000 of 1080
    // gives 121363.
    builder.moveTo(960, 540).moveTo(0, 0).moveTo(1919, 1079).moveTo(-10, 2000);
    EXPECT_THAT(delivered(),
                ::testing::ElementsAre(mouse(32769, 32769, 0, 0x8001).toString(), mouse(1, 1, 0, 0x8001).toString(),
                                       mouse(65502, 65476, 0, 0x8001).toString(),
                                       mouse(-340, 121363, 0, 0x8001).toString()));
    builder.moveRaw(200, -3);
    EXPECT_THAT(delivered(), ::testing::ElementsAre(mouse(200, -3, 0, 1).toString()));
    // moveBy reads the cursor and is delivered as an absolute move
    system->setCursor(100, 200);
    // Cursor (100, 200) plus (860, 340) is (960, 540), hence 32769 as in the first moveTo.
    builder.moveBy(860, 340);
    EXPECT_THAT(delivered(), ::testing::ElementsAre(mouse(32769, 32769, 0, 0x8001).toString()));

    const struct {
        const char* name;
        std::uint32_t down, up;
        int data;
    } buttons[] = {{"left", 0x2, 0x4, 0},   {"right", 0x8, 0x10, 0}, {"middle", 0x20, 0x40, 0}, {"center", 0x20, 0x40, 0},
                   {"x1", 0x80, 0x100, 1}, {"x2", 0x80, 0x100, 2},  {"nothing", 0x80, 0x100, -1}, {"3", 0x80, 0x100, 3}};
    // Names other than left, right and middle/center use the 0x80/0x100 pair with the button code
    // as data. So x1 sends 1, "3" sends 3 and an unresolved name sends -1.
    for (const auto& b : buttons) {
        builder.click(b.name);
        EXPECT_THAT(delivered(), ::testing::ElementsAre(mouse(0, 0, b.data, b.down).toString(),
                                                        mouse(0, 0, b.data, b.up).toString()))
            << b.name;
    }
    builder.doubleClick("left");
    EXPECT_EQ(delivered().size(), 4u);
    builder.vscroll(-2).hscroll(3).dragBegin().dragEnd().joystickLook(1, 2).digitizerStatus("inrange");
    // A wheel step is 120 units: -2 gives -240 and 3 gives 360. The drag, joystick and digitizer
    // calls queue nothing.
    EXPECT_THAT(delivered(), ::testing::ElementsAre(mouse(0, 0, -240, 0x800).toString(), mouse(0, 0, 360, 0x1000).toString()));
}

TEST_F(LegacyBuilder, flushDeliversOnceAndEmpties) {
    builder.flush();
    EXPECT_TRUE(system->sends().empty());   // an empty queue makes no call
    builder.keyPress("a").click("left");
    EXPECT_EQ(builder.queued().size(), 4u);
    EXPECT_TRUE(system->sends().empty());   // nothing before flush
    builder.flush();
    // The second flush finds the queue empty and makes no call, so one send holds all four
    // records.
    builder.flush();
    ASSERT_EQ(system->sends().size(), 1u);
    EXPECT_EQ(system->sends()[0].size(), 4u);
    EXPECT_TRUE(builder.queued().empty());
    // the cursor of a missing desktop reads 0, 0; a screen of no size still gives records
    system->setAvailable(false);
    const CursorPoint at = builder.cursorPosition();
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 0);
    builder.moveTo(5, 5);
    // 327681 is 5 * 65536 / 1 + 1, the move formula applied as if the screen were one pixel wide.
    EXPECT_EQ(builder.queued().front().dx, 327681);
}

// With the driver off, the mode and log say HID disabled. With it on, this recording system gives
// HID unavailable.
TEST(InputFactory, choiceStatusAndLog) {
    LogCapture log("InputBuilderFactoryImpl");
    auto system = std::make_shared<Platform::RecordingSystemInput>();
    EngineConfig2 config;
    {
        config.set("advanced.driver", false);
        InputBuilderFactoryImpl factory(config, system);
        EXPECT_TRUE(std::dynamic_pointer_cast<WinLegacyInputBuilder>(factory.builder()));
        Json::Value report;
        factory.status(report);
        EXPECT_EQ(report["input"]["available"].asBool(), true);
        EXPECT_EQ(report["input"]["mode"].asString(), "Legacy (HID disabled)");
        EXPECT_TRUE(log.contains("legacy input (HID disabled)"));
    }
    // dropping the factory releases what is held
    EXPECT_EQ(system->releases(), 1);
    config.set("advanced.driver", true);
    InputBuilderFactoryImpl factory(config, system);
    Json::Value report;
    factory.status(report);
    EXPECT_EQ(report["input"]["mode"].asString(), "Legacy (HID unavailable)");
    EXPECT_TRUE(log.contains("legacy input (HID unavailable)"));
    // without a desktop the mode says where input goes
    system->setAvailable(false);
    // The same report is filled again. available stays true, and only the mode text tells that
    // input is dropped.
    factory.status(report);
    EXPECT_EQ(report["input"]["mode"].asString(), "Legacy (HID unavailable) - no display, input is dropped");
    EXPECT_TRUE(report["input"]["available"].asBool());
}

} // namespace
} // namespace Quenlor::Test
