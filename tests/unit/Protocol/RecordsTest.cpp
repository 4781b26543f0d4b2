// The wire records: presence, table order, nesting and content hashes.

#include "ProtocolTestHelpers.h"

#include "Protocol/Codes.h"
#include "Protocol/Packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Quenlor {
namespace {

using Test::handshakeExample;
using Test::handshakeExampleHex;

using Test::binaryOf;
using Test::fromHex;
using Test::packetFromBinary;
using Test::toHex;

// Checks the record types of the wire format: Field's presence flag, the binary form written by
// Packet::writePacket and read by readPacket, and contentHash. Expected bytes are given as hex and
// compared through toHex. Most tests also read the bytes back and expect an equal record, so the
// writer and the reader are checked against each other. The hash tests pin exact values, including
// 32-bit wrap-around and the effect of presence and order.
TEST(Field, PresenceIsSeparateFromTheValue)
{
    Field<int32_t> version;
    EXPECT_FALSE(version.has());
    // A value equal to the default still counts as present.
    version.set(0);
    EXPECT_TRUE(version.has());
    EXPECT_EQ(0, version.get());
    version.clear();
    EXPECT_FALSE(version.has());

    Field<std::vector<Layout>> layouts;
    // mutate marks the list present and returns the vector to change.
    layouts.mutate().emplace_back();
    EXPECT_TRUE(layouts.has());
    EXPECT_EQ(1u, layouts.get().size());

    // Nested records: absent ones read as a default record; copies are deep.
    Field<Action> run;
    // Reading an absent record yields a default one, not an error.
    EXPECT_FALSE(run.get().name.has());
    run.mutate().name.set("go");
    Field<Action> copy = run;
    run.mutate().name.set("stop");
    EXPECT_EQ("go", copy.get().name.get());
    // Equality compares nested content, so the two copies now differ.
    EXPECT_NE(copy, run);
}

TEST(Records, HandshakeExampleIsSixtyBytes)
{
    const std::string bytes = binaryOf(handshakeExample());
    // Both sides go through toHex, so a failure shows the first differing byte.
    EXPECT_EQ(60u, bytes.size());
    EXPECT_EQ(toHex(fromHex(handshakeExampleHex())), toHex(bytes));

    const Packet read = packetFromBinary(bytes);
    EXPECT_EQ(handshakeExample(), read);
    EXPECT_TRUE(read.capabilities.get().fast.get());
    // Only Fast was set; after the round trip Sync stays absent instead of reading as false.
    EXPECT_FALSE(read.capabilities.get().sync.has());
}

TEST(Records, LayoutsListExample)
{
    Packet packet;
    packet.layouts.mutate().emplace_back().id.set("x");
    const std::string expected = "01 06 4C 61 79 6F 75 74 73 00 02 00 05 49 44 00 78 00 00 00 00";
    EXPECT_EQ(toHex(fromHex(expected)), toHex(binaryOf(packet)));
    // Reading the bytes back must give an equal packet.
    EXPECT_EQ(packet, packetFromBinary(binaryOf(packet)));
}

TEST(Records, EveryFieldTravelsUnderItsKeyInTableOrder)
{
    // Fields set in reverse order still go out in wire order.
    Packet packet;
    packet.platform.set("linux");
    packet.run.mutate().name.set("go");
    packet.response.set(3);
    packet.request.set(1);
    packet.destination.set("d");
    packet.source.set("s");
    packet.hops.set(1);
    packet.pid.set(42);
    packet.hash.set(-7);
    // Present but empty, so Layouts must still appear in the output.
    packet.layouts.mutate();
    packet.capabilities.set(Capabilities::serverDefaults());
    packet.session.set("id");
    packet.version.set(10);
    packet.keepAlive.set(true);
    packet.remotes.mutate().hash.set(5);
    packet.layout.mutate().id.set("l");
    packet.password.set("p");
    packet.security.set(toByte(SecurityCode::PasswordRequired));
    packet.action.set(toByte(ActionCode::FullSync));
    packet.id.set("r");

    const std::string bytes = binaryOf(packet);
    const char* keys[] = {"ID", "Action", "Security", "Password", "Layout", "Remotes", "KeepAlive", "Version",
                          "Session", "Capabilities", "Layouts", "Hash", "PID", "Hops", "Source", "Destination",
                          "Request", "Response", "Run", "Platform"};
    std::size_t last = 0;
    for (const char* key : keys) {
        // Each key is searched from where the previous one was found, so a key written before its
        // predecessor fails the assertion. The trailing NUL keeps "Layout" from matching inside
        // "Layouts".
        const std::size_t at = bytes.find(std::string(key) + '\0', last);
        ASSERT_NE(std::string::npos, at) << key;
        last = at;
    }
    EXPECT_EQ(packet, packetFromBinary(bytes));
}

TEST(Records, EdgeCases)
{
    struct Case {
        const char* name;
        std::function<void(Packet&)> fill;
        const char* hex;   // expected binary form
    };
    const Case cases[] = {
        {"no field present is Root then End", [](Packet&) {}, "01 00"},
        {"Version 0 is present", [](Packet& p) { p.version.set(0); },
         "01 03 56 65 72 73 69 6F 6E 00 00 00 00 00 00"},
        {"present empty list is written", [](Packet& p) { p.layouts.mutate(); },
         "01 06 4C 61 79 6F 75 74 73 00 00 00"},
        {"present empty record is an empty object", [](Packet& p) { p.capabilities.mutate(); },
         "01 02 43 61 70 61 62 69 6C 69 74 69 65 73 00 00 00"},
        {"Layout's root travels as Default", [](Packet& p) { p.layout.mutate().root.mutate(); },
         "01 02 4C 61 79 6F 75 74 00 02 44 65 66 61 75 6C 74 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        c.fill(packet);
        // fill decides which fields are present, and the hex shows exactly what the writer puts
        // out for that.
        EXPECT_EQ(toHex(fromHex(c.hex)), toHex(binaryOf(packet)));
        const Packet read = packetFromBinary(binaryOf(packet));
        EXPECT_EQ(packet, read);
    }
    // An absent Version stays absent, an absent list is not written at all.
    const Packet empty = packetFromBinary(fromHex("01 00"));
    EXPECT_FALSE(empty.version.has());
    EXPECT_FALSE(empty.layouts.has());
    EXPECT_EQ(Packet(), empty);
}

TEST(Records, ReorderedIncomingFieldsReadTheSame)
{
    // Source before Action before Capabilities{Fast}.
    const std::string reordered = fromHex(
        "01"
        "05 53 6F 75 72 63 65 00 50 68 6F 6E 65 00"
        "02 43 61 70 61 62 69 6C 69 74 69 65 73 00 04 46 61 73 74 00 01 00"
        "03 56 65 72 73 69 6F 6E 00 00 00 00 0A"
        "08 41 63 74 69 6F 6E 00 00"
        "00");
    // The reader matches fields by key, not by position.
    EXPECT_EQ(handshakeExample(), packetFromBinary(reordered));
}

TEST(Records, AKeyThatAppearsTwiceKeepsTheLaterValue)
{
    // Capabilities appears twice (Fast, then Sync) and so does PID (1, then 2).
    const Packet packet = packetFromBinary(fromHex(
        "01"
        "02 43 61 70 61 62 69 6C 69 74 69 65 73 00 04 46 61 73 74 00 01 00"
        "02 43 61 70 61 62 69 6C 69 74 69 65 73 00 04 53 79 6E 63 00 01 00"
        "03 50 49 44 00 00 00 00 01"
        "03 50 49 44 00 00 00 00 02"
        "00"));
    EXPECT_EQ(2, packet.pid.get());
    // The later record replaces the earlier one rather than merging with it.
    EXPECT_FALSE(packet.capabilities.get().fast.has());
    // Sync comes from the second record only.
    EXPECT_TRUE(packet.capabilities.get().sync.get());
}

TEST(Records, KnownKeyWithAnotherTagIsReadAsTheFieldsKind)
{
    // PID sent with the String tag is still read as 4 bytes of Int.
    const Packet packet = packetFromBinary(fromHex("01 05 50 49 44 00 00 00 01 00 00"));
    EXPECT_EQ(256, packet.pid.get());
}

TEST(Records, ServerCapabilities)
{
    const Capabilities c = Capabilities::serverDefaults();
    // Every capability must be present, the false ones included.
    const std::pair<const Field<bool>*, bool> expected[] = {
        {&c.actions, true}, {&c.sync, true}, {&c.grid, true}, {&c.fast, false},
        {&c.loading, true}, {&c.clientNonce, true}, {&c.encryption2, true}, {&c.business, false}};
    for (const auto& [field, value] : expected) {
        EXPECT_TRUE(field->has());
        EXPECT_EQ(value, field->get());
    }
}

TEST(ContentHash, WorkedExamplesAndEveryKind)
{
    Theme theme;
    theme.color.set("#fff");
    // 17 * 23 + stringHash("Color") + stringHash("#fff"), wrapping at 32 bits.
    EXPECT_EQ(static_cast<int32_t>(17u * 23u + static_cast<uint32_t>(stringHash("Color")) +
                                   static_cast<uint32_t>(stringHash("#fff"))),
              theme.contentHash());

    Control control;
    control.id.set("b1");
    control.type.set(200);                 // a signed byte: -56
    control.image.set(std::string("\x01\xff", 2));
    control.checked.set(true);
    control.x.set(-5);
    control.onTap.mutate().name.set("tap");

    Packet packet;
    packet.version.set(2147483647);        // wraps when 23 is added
    packet.hash.set(-1);

    // Computed independently of this code.
    struct Case {
        const char* name;
        int32_t actual;
        int32_t expected;
    };
    // An empty Theme hashes to 17, the starting value when no field is present.
    const Case cases[] = {
        {"Theme with Color #fff", theme.contentHash(), 1968702779},
        {"Control with text, byte, binary, bool, int and record", control.contentHash(), -1557830010},
        {"Packet with int wrap-around", packet.contentHash(), 2098250141},
        {"empty record", Theme().contentHash(), 17},
        {"stringHash of a multi-byte character", stringHash("\xc3\xa9"), 61000096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.name;
}

TEST(ContentHash, PresenceAndOrderMatter)
{
    // An empty Color is still present, so it takes part in the hash and cannot give the 17 of the
    // absent case.
    Theme withEmptyColor;
    withEmptyColor.color.set("");
    EXPECT_EQ(324836596, withEmptyColor.contentHash());
    EXPECT_NE(Theme().contentHash(), withEmptyColor.contentHash());

    Layout ab, ba;
    ab.controls.mutate().resize(2);
    ab.controls.mutate()[0].id.set("a");
    ab.controls.mutate()[1].id.set("b");
    // The same two controls in the opposite order; the hashes below differ by 22, so element order
    // counts.
    ba.controls.set({ab.controls.get()[1], ab.controls.get()[0]});
    EXPECT_EQ(1120751703, ab.contentHash());
    EXPECT_EQ(1120751725, ba.contentHash());

    // A layout's own Hash takes part in its hash when present.
    Layout hashed = ab;
    // Setting its own Hash field changes the layout's content hash.
    hashed.hash.set(ab.contentHash());
    EXPECT_NE(ab.contentHash(), hashed.contentHash());
}

TEST(ContentHash, SurvivesTheRoundTrip)
{
    Packet packet;
    // Several levels of records and lists: a layout with a theme, a root control, and a child with
    // UTF-8 text and an action carrying key/value extras.
    Layout& layout = packet.layouts.mutate().emplace_back();
    layout.id.set("media");
    layout.light.mutate().normal.set("#000");
    Control& root = layout.root.mutate();
    root.type.set(3);
    Control& child = root.children.mutate().emplace_back();
    child.text.set("Play \xe2\x96\xb6");
    child.onTap.mutate().extras.mutate().values.mutate().push_back([] {
        KeyValue kv;
        kv.key.set("k");
        kv.value.set("v");
        return kv;
    }());
    const Packet read = packetFromBinary(binaryOf(packet));
    EXPECT_EQ(packet, read);
    // Both the whole packet's hash and the nested layout's must survive reading.
    EXPECT_EQ(packet.contentHash(), read.contentHash());
    EXPECT_EQ(layout.contentHash(), read.layouts.get()[0].contentHash());
}

} // namespace
} // namespace Quenlor
