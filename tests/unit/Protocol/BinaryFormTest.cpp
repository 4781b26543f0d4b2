// The binary form: entry encodings, skipping of unknown entries, text conversion, and a reader
// that fails cleanly on input that ends early or lies about its sizes.

#include "ProtocolTestHelpers.h"

#include "Protocol/BinaryObjectReader.h"
#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/Packet.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace Quenlor {
namespace {

using Test::handshakeExample;
using Test::handshakeExampleHex;

using Test::binaryOf;
using Test::fromHex;
using Test::packetFromBinary;
using Test::toHex;

// Each case writes through the ObjectWriter interface into a fresh buffer. An entry is a tag byte,
// then the name and a 0 byte, then the value big-endian: Int -1 under an empty name gives 03, 00,
// FF FF FF FF. A Binary value carries a 4-byte length before its bytes.
TEST(BinaryForm, EntryEncodings)
{
    struct Case {
        const char* name;
        std::function<void(ObjectWriter&)> write;
        const char* hex;
    };
    const Case cases[] = {
        {"Int -1", [](ObjectWriter& w) { w.writeInt("", -1); }, "03 00 FF FF FF FF"},
        {"Int max", [](ObjectWriter& w) { w.writeInt("", 2147483647); }, "03 00 7F FF FF FF"},
        {"Bool", [](ObjectWriter& w) { w.writeBool("B", true); }, "04 42 00 01"},
        {"String", [](ObjectWriter& w) { w.writeString("S", "ab"); }, "05 53 00 61 62 00"},
        {"empty Binary", [](ObjectWriter& w) { w.writeBinary("I", ""); }, "07 49 00 00 00 00 00"},
        {"Binary", [](ObjectWriter& w) { w.writeBinary("I", std::string("\0\xff", 2)); },
         "07 49 00 00 00 00 02 00 FF"},
        {"Byte", [](ObjectWriter& w) { w.writeByte("T", 200); }, "08 54 00 C8"},
        {"Double", [](ObjectWriter& w) { w.writeDouble("D", 1.5); }, "09 44 00 3F F8 00 00 00 00 00 00"},
        {"empty name", [](ObjectWriter& w) { w.writeName(""); }, "00"},
    };
    for (const Case& c : cases) {
        std::string bytes;
        BinaryObjectWriter writer(bytes);
        c.write(writer);
        // The expected text goes through fromHex and back through toHex, so its spacing does not
        // matter.
        EXPECT_EQ(toHex(fromHex(c.hex)), toHex(bytes)) << c.name;
    }
}

TEST(BinaryForm, ValueReads)
{
    // These values carry no names: after readTag, each value read takes only the value's own
    // bytes. The Bool byte is 02 here, not 01.
    const std::string bytes = fromHex("03 FF FF FF FF  04 02  08 C8  09 3F F8 00 00 00 00 00 00  07 00 00 00 00");
    BinaryObjectReader reader(bytes);
    EXPECT_EQ(3, reader.readTag());
    EXPECT_EQ(-1, reader.readInt());
    EXPECT_EQ(4, reader.readTag());
    EXPECT_TRUE(reader.readBool());   // any non-zero byte is true
    EXPECT_EQ(8, reader.readTag());
    EXPECT_EQ(200, reader.readByte());
    EXPECT_EQ(9, reader.readTag());
    EXPECT_EQ(1.5, reader.readDouble());
    EXPECT_EQ(7, reader.readTag());
    EXPECT_EQ("", reader.readBinary());
    // Nothing left over shows that each read took exactly its own width.
    EXPECT_EQ(0u, reader.remaining());
}

TEST(BinaryForm, EmptyBinaryReadsBackPresent)
{
    Packet packet;
    // An image set to empty must read back as present with no bytes, not as absent; the zero
    // length alone marks it present.
    packet.layout.mutate().root.mutate().image.set("");
    const Packet read = packetFromBinary(binaryOf(packet));
    ASSERT_TRUE(read.layout.get().root.get().image.has());
    EXPECT_EQ("", read.layout.get().root.get().image.get());
}

// From the cases: a sequence cut short by the end or by a byte that cannot continue it becomes a
// single '?'. Overlong forms, surrogates and values above U+10FFFF become one '?' per byte, and a
// valid character before a bad one survives.
TEST(BinaryForm, MalformedUtf8BecomesQuestionMarks)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x96\xb6 \xf0\x9f\x8e\xb5", "\xc3\xa9t\xc3\xa9 \xe2\x96\xb6 \xf0\x9f\x8e\xb5"},
        {"a\xff" "b", "a?b"},
        {"\x80", "?"},
        {"x\xc3", "x?"},                        // cut short at the end
        {"\xe2\x82z", "?z"},                     // cut short inside: the next character survives
        {"\xc0\xaf", "??"},                      // overlong form
        {"\xed\xa0\x80", "???"},                 // surrogate
        {"\xf4\x90\x80\x80", "????"},            // above U+10FFFF
        {"\xe2\x82\xac\xe2\x82", "\xe2\x82\xac?"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(expected, sanitiseUtf8(input.data(), input.size())) << toHex(input);
        // readString needs the 0 byte that ends a text, so one is appended to the case's input.
        const std::string entry = input + '\0';
        BinaryObjectReader reader(entry);
        EXPECT_EQ(expected, reader.readString());
    }
}

TEST(BinaryForm, UnknownEntriesAreSkipped)
{
    struct Case {
        const char* name;
        const char* hex;   // an unknown entry between Root and a known Version 10
    };
    const Case cases[] = {
        {"Object with nested Arrays and Strings",
         "02 58 00  05 41 00 61 00  06 4C 00 02 00 05 49 44 00 78 00 00 02 00 00 00  02 4F 00 07 42 00 00 00 00 01 FF 00  00"},
        {"Int", "03 58 00 00 00 00 01"},
        {"Bool", "04 58 00 01"},
        {"Byte", "08 58 00 01"},
        {"Double", "09 58 00 00 00 00 00 00 00 00 00"},
        {"Binary", "07 58 00 00 00 00 03 01 02 03"},
        {"tag 1 consumes only its name", "01 58 00"},
        {"tag 10 consumes only its name", "0A 58 00"},
        {"tag 255 consumes only its name", "FF 58 00"},
    };
    // This is the known Version entry holding 10. Each packet below is Root 01, then the unknown
    // entry, then this entry, then the closing 00.
    const std::string version = "03 56 65 72 73 69 6F 6E 00 00 00 00 0A";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packet packet = packetFromBinary(fromHex("01 " + std::string(c.hex) + version + " 00"));
        EXPECT_EQ(10, packet.version.get());
        Packet expected;
        expected.version.set(10);
        // Comparing with a packet that has only Version 10 set shows that the skipped entry set no
        // field.
        EXPECT_EQ(expected, packet);
    }
}

TEST(BinaryForm, InputThatEndsEarlyFailsThePacket)
{
    // Every proper prefix of a valid packet is unreadable, and says so.
    const std::string whole = fromHex(handshakeExampleHex());
    // Sizes run from 0 to one below the whole, so every proper prefix, the empty one included, is
    // tried.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // The reader is given a pointer and a size, so the bytes past size stay out of its reach
        // even though they are in memory.
        BinaryObjectReader reader(whole.data(), size);
        Packet packet;
        EXPECT_THROW(packet.readPacket(reader), Poco::DataFormatException) << "prefix of " << size << " bytes";
    }
}

TEST(BinaryForm, BadSizesFailCleanly)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The negative length is FF FF FF FE, read as -2. The length beyond the input is 7F FF FF FF,
    // with only two bytes after it. Each cut-short case stops one or more bytes before the value's
    // full width.
    const Case cases[] = {
        {"nothing at all", "", "packet ends before its End tag"},
        {"missing End", fromHex("01 03 50 49 44 00 00 00 00 01"), "packet ends before its End tag"},
        {"name without its 0 byte", fromHex("01 03 50 49 44"), "text without its terminating 0 byte"},
        {"text without its 0 byte", fromHex("01 05 49 44 00 61 62 63"), "text without its terminating 0 byte"},
        {"negative Binary length", fromHex("01 07 58 00 FF FF FF FE 00"), "negative Binary length -2"},
        {"Binary length beyond the input", fromHex("01 07 58 00 7F FF FF FF 00 00"), "packet ends inside a Binary value"},
        {"Int cut short", fromHex("01 03 50 49 44 00 00 00"), "packet ends inside an Int value"},
        {"Double cut short", fromHex("01 09 58 00 00 00 00 00 00"), "packet ends inside a Double value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            packetFromBinary(c.bytes);
            ADD_FAILURE() << "read without error";
        } catch (const Poco::DataFormatException& e) {
            // The message must match exactly, not just the exception type.
            EXPECT_EQ(c.message, e.message());
        }
    }
}

TEST(BinaryForm, NestingHasALimit)
{
    // Unknown objects inside each other: 63 levels read (64 with the root), deeper fails.
    auto nested = [](int levels) {
        // Builds Root, then levels unknown Objects opened one inside the next, then one End per
        // Object and the Root's own End.
        std::string hex = "01";
        for (int i = 0; i < levels; ++i)
            hex += " 02 58 00";
        for (int i = 0; i < levels; ++i)
            hex += " 00";
        return fromHex(hex + " 00");
    };
    // MaxDepth counts the root, so MaxDepth-1 nested Objects still read and one more fails.
    EXPECT_NO_THROW(packetFromBinary(nested(ObjectReader::MaxDepth - 1)));
    EXPECT_THROW(packetFromBinary(nested(ObjectReader::MaxDepth)), Poco::DataFormatException);
    // Input far deeper than the limit is refused with the same exception.
    EXPECT_THROW(packetFromBinary(nested(100000)), Poco::DataFormatException);

    // Known records count the same way: controls nested in Children.
    auto controls = [](int levels) {
        Packet packet;
        Control* control = &packet.layout.mutate().root.mutate();
        // Each pass adds one child under the previous control, so a packet with levels nested
        // Children arrays is built.
        for (int i = 0; i < levels; ++i)
            control = &control->children.mutate().emplace_back();
        control->id.set("leaf");
        return binaryOf(packet);
    };
    const Packet deep = packetFromBinary(controls(25));
    EXPECT_TRUE(deep.layout.get().root.get().children.has());
    // 25 nested controls read and 40 fail, though 40 is below the 63 unknown Objects that read
    // above. Each Children level therefore counts as more than one level of depth.
    EXPECT_THROW(packetFromBinary(controls(40)), Poco::DataFormatException);
}

TEST(BinaryForm, TrailingBytesAfterTheRootAreIgnored)
{
    // Bytes after the root's End are not read, so the packet equals the one without them.
    EXPECT_EQ(handshakeExample(), packetFromBinary(fromHex(std::string(handshakeExampleHex()) + " 01 02 03")));
}

} // namespace
} // namespace Quenlor

namespace Quenlor {
namespace {

// Forward every call to a binary writer or reader, so that records take the general virtual
// path instead of their direct binary one.
class ForwardingWriter : public ObjectWriter {
public:
    // Holds a reference only; the target writer must outlive this object.
    explicit ForwardingWriter(ObjectWriter& target) : _target(target) {}
    void writeMarker(uint8_t tag) override { _target.writeMarker(tag); }
    void writeName(const std::string& name) override { _target.writeName(name); }
    void writeInt(const std::string& n, int32_t v) override { _target.writeInt(n, v); }
    void writeBool(const std::string& n, bool v) override { _target.writeBool(n, v); }
    void writeString(const std::string& n, const std::string& v) override { _target.writeString(n, v); }
    void writeBinary(const std::string& n, const std::string& v) override { _target.writeBinary(n, v); }
    void writeByte(const std::string& n, uint8_t v) override { _target.writeByte(n, v); }
    void writeDouble(const std::string& n, double v) override { _target.writeDouble(n, v); }

private:
    ObjectWriter& _target;
};

class ForwardingReader : public ObjectReader {
public:
    // Holds a reference only; the source reader must outlive this object.
    explicit ForwardingReader(ObjectReader& source) : _source(source) {}
    int readTag() override { return _source.readTag(); }
    std::string readName() override { return _source.readName(); }
    int32_t readInt() override { return _source.readInt(); }
    bool readBool() override { return _source.readBool(); }
    std::string readString() override { return _source.readString(); }
    std::string readBinary() override { return _source.readBinary(); }
    uint8_t readByte() override { return _source.readByte(); }
    double readDouble() override { return _source.readDouble(); }

private:
    ObjectReader& _source;
};

Packet largePacket()
{
    Packet packet;
    // A 9000-byte icon makes one Binary value far longer than the others.
    packet.remotes.mutate().remotes.mutate().emplace_back().icon.set(std::string(9000, '\x7f'));
    for (int l = 0; l < 3; ++l) {
        Layout& layout = packet.layouts.mutate().emplace_back();
        layout.id.set("remote" + std::to_string(l));
        for (int c = 0; c < 50; ++c) {
            Control& control = layout.controls.mutate().emplace_back();
            control.id.set("control number " + std::to_string(c));   // longer than a short text
            control.x.set(-c);
            // c*7 runs up to 343 and wraps in uint8_t, so c=49 stores 87.
            control.scale.set(static_cast<uint8_t>(c * 7));
            control.onTap.mutate().extras.mutate().values.mutate().emplace_back().value.set("v");
        }
    }
    return packet;
}

TEST(BinaryForm, DirectAndGeneralPathsAgree)
{
    const Packet packets[] = {handshakeExample(), largePacket(), Packet()};
    for (const Packet& packet : packets) {
        std::string direct = "prefix";   // the writer appends to what is there
        BinaryObjectWriter directWriter(direct);
        packet.writePacket(directWriter);
        // Position 0 shows the writer kept what was there and appended after it.
        EXPECT_EQ(0u, direct.find("prefix"));

        std::string general = "prefix";
        BinaryObjectWriter target(general);
        ForwardingWriter forwarding(target);
        packet.writePacket(forwarding);
        // ASSERT stops this packet before reading if the two ways of writing disagree.
        ASSERT_EQ(toHex(general), toHex(direct));

        // Drops the six bytes of "prefix", leaving only the packet.
        const std::string bytes = direct.substr(6);
        BinaryObjectReader source(bytes);
        ForwardingReader reader(source);
        Packet read;
        // Reading through the forwarding reader takes the general path. packetFromBinary below
        // takes the direct one, and both must give back the packet.
        read.readPacket(reader);
        EXPECT_EQ(packet, read);
        EXPECT_EQ(packet, packetFromBinary(bytes));
    }
}

// A reused buffer keeps its size; only the length written counts, and what an earlier, longer
// packet left behind never leaks into a later one.
TEST(BinaryForm, ReusedBufferHoldsExactlyTheLastPacket)
{
    // scratch lives across iterations. The order large, small, empty, large writes each smaller
    // packet over what a larger one left behind.
    std::string scratch;
    const Packet packets[] = {largePacket(), handshakeExample(), Packet(), largePacket()};
    for (const Packet& packet : packets) {
        std::string exact;
        BinaryObjectWriter exactWriter(exact);
        packet.writePacket(exactWriter);

        // With Reuse, the writer writes from the start of scratch over old bytes and reports how
        // much it wrote in length().
        BinaryObjectWriter reused(scratch, BinaryObjectWriter::Reuse{});
        packet.writePacket(reused);
        ASSERT_EQ(exact.size(), reused.length());
        // scratch may stay longer than the packet, since old bytes past length() are not cleared.
        EXPECT_GE(scratch.size(), reused.length());
        EXPECT_EQ(toHex(exact), toHex(scratch.substr(0, reused.length())));
        EXPECT_EQ(packet, packetFromBinary(scratch.substr(0, reused.length())));
    }
}

} // namespace
} // namespace Quenlor
