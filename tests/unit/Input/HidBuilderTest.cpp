// The HID builder's payloads and reports, its key state and the factory's HID choice, on a recording
// device with a US layout.

#include "Config/EngineConfig2.h"
#include "Input/HidClient.h"
#include "Input/InputBuilderFactoryImpl.h"
#include "Input/WinHidInputBuilder.h"
#include "platform/fake/RecordingHidDevice.h"
#include "platform/fake/RecordingSystemInput.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Keeps every message the client logs in `messages`.
class NullLogger : public HidClientLogger {
public:
    void log(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

class HidBuilder : public ::testing::Test {
protected:
    // The client owns the device through the unique_ptr. `device` keeps a raw pointer to it for
    // inspecting reports, valid while `client` lives.
    HidBuilder() {
        auto owned = std::make_unique<Platform::RecordingHidDevice>();
        device = owned.get();
        client = std::make_shared<HidClient>(logger, std::move(owned));
        EXPECT_TRUE(client->openDevice());
        // The builder queues payloads and sends them through `client`, while characters the US
        // layout cannot type go to `system`.
        builder = std::make_unique<WinHidInputBuilder>(system, client, std::make_shared<Platform::UsKeyboardLayout>());
    }

    // The queued payloads, and forget them.
    std::vector<Bytes> payloads() {
        // Copies the queued payloads, then flushes so the queue empties. Clearing the device
        // before and after the flush discards its reports, so later checks of device->reports()
        // see only newer writes.
        std::vector<Bytes> out;
        for (const auto& p : builder->queued()) out.push_back(p.toVector());
        device->clear();
        builder->flush();
        device->clear();
        return out;
    }

    NullLogger logger;
    std::shared_ptr<Platform::RecordingSystemInput> system = std::make_shared<Platform::RecordingSystemInput>(1920, 1080);
    Platform::RecordingHidDevice* device = nullptr;
    std::shared_ptr<HidClient> client;
    std::unique_ptr<WinHidInputBuilder> builder;
};

TEST_F(HidBuilder, keyboardAndConsumerPayloads) {
    builder->keyPress("shift");
    // keyPress queues a press and a release. The press carries 0x02 in the modifier byte and usage
    // 0xE1 in the first key slot; the release is all zeros after the leading 6.
    EXPECT_THAT(payloads(), ElementsAre(Bytes{6, 0x02, 0, 0xE1, 0, 0, 0, 0, 0}, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0}));
    builder->keyDown("volumeup");
    builder->keyUp("volumeup");
    builder->keyDown("mute").keyDown("mediaplaypause").keyUp("mute");
    // the byte holds one usage: two held at once are ORed, and letting one go clears its bits from both
    EXPECT_THAT(payloads(), ElementsAre(Bytes{7, 0xE9}, Bytes{7, 0}, Bytes{7, 0xE2}, Bytes{7, 0xEF}, Bytes{7, 0x0D}));
    builder->keyUp("mediaplaypause");
    payloads();
    // extended keys: the right ctrl and the arrows take the 0x100 codes
    builder->keyDown("rctrl").keyDown("up").keyUp("up").keyUp("rctrl");
    // While right ctrl is held, its modifier 0x10 and usage 0xE4 stay in every payload, and the
    // arrow's 0x52 appears only between its down and up.
    EXPECT_THAT(payloads(), ElementsAre(Bytes{6, 0x10, 0, 0xE4, 0, 0, 0, 0, 0}, Bytes{6, 0x10, 0, 0xE4, 0x52, 0, 0, 0, 0},
                                        Bytes{6, 0x10, 0, 0xE4, 0, 0, 0, 0, 0}, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0}));
    // a name that does not resolve has no scan code: scan code 0 is usage 0x32
    builder->keyDown("nothing");
    EXPECT_THAT(payloads(), ElementsAre(Bytes{6, 0, 0, 0x32, 0, 0, 0, 0, 0}));
    builder->keyUp("nothing");
    payloads();
}

TEST_F(HidBuilder, sevenHeldKeysReportTheFirstSix) {
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g"}) builder->keyDown(k);
    // Keys are listed in key-down order and only six slots exist, so g (0x0A) is left out until a
    // is released.
    EXPECT_EQ(payloads().back(), (Bytes{6, 0, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    builder->keyUp("a");
    EXPECT_EQ(payloads().back(), (Bytes{6, 0, 0, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}));
    // a key already held is not listed twice
    builder->keyDown("b");
    EXPECT_EQ(payloads().back(), (Bytes{6, 0, 0, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}));
    // releasing everything held (an instance stops) sends empty reports at once
    builder->releaseHeld();
    // releaseHeld writes to the device at once instead of queueing, and the first of its three
    // reports is an empty keyboard payload.
    const auto reports = device->reports();
    ASSERT_EQ(reports.size(), 3u);
    // Each report starts with 0x40, then the payload length (9 for a keyboard payload), a zero,
    // and the payload itself.
    EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 12), (Bytes{0x40, 9, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HidBuilder, charactersThroughTheLayoutOrTheSystem) {
    // 'A' types as shift plus usage 0x04, the euro sign as modifier 0x40 plus usage 0x08 in this
    // layout, and ';' as usage 0x33, each followed by an empty release.
    builder->character('A').character(0x20AC).character(';');
    EXPECT_THAT(payloads(), ElementsAre(Bytes{6, 0x02, 0, 0x04, 0, 0, 0, 0, 0}, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0},
                                        Bytes{6, 0x40, 0, 0x08, 0, 0, 0, 0, 0}, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0},
                                        Bytes{6, 0, 0, 0x33, 0, 0, 0, 0, 0}, Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0}));
    // a character the layout cannot type goes to the system at once, before anything queued
    builder->character('a').character(0xDF);
    // Only the untypeable 0xDF reaches the system, as one send of two entries, while the two
    // payloads for 'a' stay queued.
    ASSERT_EQ(system->sends().size(), 1u);
    EXPECT_EQ(system->sends()[0].size(), 2u);
    EXPECT_EQ(system->sends()[0][0].scan, 0xDF);
    EXPECT_EQ(builder->queued().size(), 2u);
}

TEST_F(HidBuilder, mouseJoystickAndPen) {
    // Values go out as their low two's-complement byte: -3 becomes 0xFD, -1 becomes 0xFF, and 300
    // (0x12C) becomes 0x2C. Each movement or scroll is followed by an all-zero payload.
    builder->moveRaw(200, -3).vscroll(-1).hscroll(300);
    EXPECT_THAT(payloads(), ElementsAre(Bytes{3, 0, 0xC8, 0xFD, 0, 0}, Bytes{3, 0, 0, 0, 0, 0}, Bytes{3, 0, 0, 0, 0xFF, 0},
                                        Bytes{3, 0, 0, 0, 0, 0}, Bytes{3, 0, 0, 0, 0, 0x2C}, Bytes{3, 0, 0, 0, 0, 0}));
    // Left sets 1 and middle sets 4, giving 5 together; releasing left leaves 4.
    builder->buttonDown("left").buttonDown("middle").buttonDown("x1").buttonUp("left");
    EXPECT_THAT(payloads(), ElementsAre(Bytes{3, 1, 0, 0, 0, 0}, Bytes{3, 5, 0, 0, 0, 0}, Bytes{3, 5, 0, 0, 0, 0},
                                        Bytes{3, 4, 0, 0, 0, 0}));
    // Absolute positions are 16-bit little-endian. An x beyond the 1920-pixel width clamps to
    // 0x7FFF, and a negative x clamps to 0.
    builder->moveTo(959, 539).moveTo(5000, 0).moveTo(-1, 0);
    EXPECT_THAT(payloads(), ElementsAre(Bytes{8, 0, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0}, Bytes{8, 0, 0xFF, 0x7F, 0x1E, 0, 0, 0},
                                        Bytes{8, 0, 0, 0, 0x1E, 0, 0, 0}));
    // The joystick payload keeps earlier values. The throttle 300 shows as its low byte 44 beside
    // the look values, and rotate stores -1 as 0xFFFF and 0x12345 as its low 16 bits 0x2345.
    builder->joystickLook(1, 2).joystickThrottle(300).joystickRotate(-1, 0x12345);
    EXPECT_THAT(payloads(), ElementsAre(Bytes{5, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Bytes{5, 44, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0},
                                        Bytes{5, 44, 1, 0, 2, 0, 0xFF, 0xFF, 0x45, 0x23, 0, 0}));
    // moveBy is relative to the last position: x is 10 - 11 = -1, stored as 0xFFFF, and y is 20 +
    // 1 = 21.
    builder->digitizerStatus("inrange").digitizerMoveTo(10, 20).digitizerMoveBy(-11, 1).digitizerStatus("TipSwitch");
    EXPECT_THAT(payloads(), ElementsAre(Bytes{4, 2, 0, 0, 0, 0}, Bytes{4, 2, 10, 0, 20, 0}, Bytes{4, 2, 0xFF, 0xFF, 21, 0},
                                        Bytes{4, 0, 0xFF, 0xFF, 21, 0}));
}

TEST_F(HidBuilder, flushWritesFullReportsWhileTheDeviceIsOpen) {
    // keyPress and click each queue a down and an up payload, which gives four reports.
    builder->keyPress("a").click("right");
    builder->flush();
    const auto reports = device->reports();
    ASSERT_EQ(reports.size(), 4u);
    // Every report is padded to 65 bytes whatever its payload length. The mouse report carries
    // length 6 and button value 2 for right.
    for (const auto& r : reports) EXPECT_EQ(r.size(), 65u);
    EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 12), (Bytes{0x40, 9, 0, 6, 0, 0, 0x04, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(reports[2].begin(), reports[2].begin() + 9), (Bytes{0x40, 6, 0, 3, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(builder->queued().empty());
    // a closed device drops the payloads
    device->clear();
    // With the device closed, flush still empties the queue but writes nothing.
    client->closeDevice();
    builder->keyPress("a");
    builder->flush();
    EXPECT_TRUE(device->reports().empty());
    EXPECT_TRUE(builder->queued().empty());
}

TEST(HidFactory, choosesTheDeviceWhenItIsThere) {
    LogCapture log("InputBuilderFactoryImpl");
    auto system = std::make_shared<Platform::RecordingSystemInput>();
    EngineConfig2 config;
    {
        // The recording device reports itself present with driver version 7, which the factory
        // logs beside the client version 5.
        InputBuilderFactoryImpl factory(config, system, std::make_unique<Platform::RecordingHidDevice>(true, 7),
                                        std::make_shared<Platform::UsKeyboardLayout>());
        EXPECT_TRUE(std::dynamic_pointer_cast<WinHidInputBuilder>(factory.builder()));
        EXPECT_EQ(factory.mode(), "HID");
        EXPECT_TRUE(log.contains("HID input (client version: 5 driver version: 7)"));
        EXPECT_TRUE(log.contains("hid: creating mutex"));
        // the HID path needs no desktop: the mode stays as it is
        system->setAvailable(false);
        Json::Value report;
        factory.status(report);
        EXPECT_EQ(report["input"]["mode"].asString(), "HID");
        system->setAvailable(true);
    }
    {
        // Without a device the factory falls back to legacy input and names the reason in its
        // mode. Each factory lives in its own block, so it is destroyed before the next is built.
        InputBuilderFactoryImpl factory(config, system, std::make_unique<Platform::RecordingHidDevice>(false));
        EXPECT_EQ(factory.mode(), "Legacy (HID unavailable)");
        EXPECT_TRUE(log.contains("hid: device not found"));
    }
    // With advanced.driver false, the factory takes the legacy path even though the device is
    // present.
    config.set("advanced.driver", false);
    InputBuilderFactoryImpl factory(config, system, std::make_unique<Platform::RecordingHidDevice>(true));
    EXPECT_EQ(factory.mode(), "Legacy (HID disabled)");
}

} // namespace
} // namespace Quenlor::Test
