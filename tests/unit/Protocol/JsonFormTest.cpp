// The JSON form of the browser client: styled output, conversions and their error texts.

#include "ProtocolTestHelpers.h"

#include "Protocol/JSONObjectReader.h"
#include "Protocol/JSONObjectWriter.h"
#include "Protocol/Packet.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace Quenlor {
namespace {

using Test::handshakeExample;
using Test::handshakeExampleHex;

// Writes the packet through the JSON writer and returns its styled text.
std::string jsonOf(const Packet& packet)
{
    JSONObjectWriter writer;
    packet.writePacket(writer);
    return writer.text();
}

// Reads a whole packet from JSON text; any read error comes out of readPacket.
Packet packetFromJson(const std::string& text)
{
    JSONObjectReader reader(text);
    Packet packet;
    packet.readPacket(reader);
    return packet;
}

TEST(JsonForm, HandshakeExampleIsStyledAndSorted)
{
    const std::string text = jsonOf(handshakeExample());
    // Keys come sorted, indented three spaces, with a nested object opened on its own line after
    // "key : ". The text ends in a newline.
    EXPECT_EQ("{\n"
              "   \"Action\" : 0,\n"
              "   \"Capabilities\" : \n"
              "   {\n"
              "      \"Fast\" : true\n"
              "   },\n"
              "   \"Source\" : \"Phone\",\n"
              "   \"Version\" : 10\n"
              "}\n",
              text);
    EXPECT_EQ(handshakeExample(), packetFromJson(text));

    // Reading from a stream must give the same packet as reading from the string.
    std::istringstream in(text);
    JSONObjectReader fromStream(in);
    Packet packet;
    packet.readPacket(fromStream);
    EXPECT_EQ(handshakeExample(), packet);
}

TEST(JsonForm, LayoutsListAndNesting)
{
    Packet packet;
    packet.layouts.mutate().emplace_back().id.set("x");
    JSONObjectWriter writer;
    packet.writePacket(writer);
    // value() exposes the written tree, so its structure can be checked directly.
    const Json::Value& layouts = writer.value()["Layouts"];
    ASSERT_TRUE(layouts.isArray());
    ASSERT_EQ(1u, layouts.size());
    // The layout's only member is ID, so fields that were never set are left out of the JSON.
    EXPECT_EQ(std::vector<std::string>{"ID"}, layouts[0].getMemberNames());
    EXPECT_EQ("x", layouts[0]["ID"].asString());
    EXPECT_EQ(packet, packetFromJson(writer.text()));

    // A full round trip of every kind.
    Packet full;
    full.id.set("r\xc3\xa9");
    full.hash.set(-5);
    full.keepAlive.set(false);
    // The icon holds a 0 byte and 0xff, which must survive Base64 in both directions.
    full.remotes.mutate().remotes.mutate().emplace_back().icon.set(std::string("\x89PNG\0\xff", 6));
    Control& root = full.layout.mutate().root.mutate();
    root.children.mutate().emplace_back().onTap.mutate().name.set("tap");
    root.scale.set(255);
    // mutate() alone makes the controls list present but empty, and that must survive the round
    // trip.
    full.layout.mutate().controls.mutate();
    EXPECT_EQ(full, packetFromJson(jsonOf(full)));
}

TEST(JsonForm, ValueConversions)
{
    struct Case {
        const char* json;
        std::function<bool(const Packet&)> check;
        const char* name;
    };
    // Byte values keep their low 8 bits: -56 becomes 200, and 513 = 2*256+1 becomes 1. A null
    // value still marks its field present, holding the empty or zero default.
    const Case cases[] = {
        {R"({"Action": -56})", [](const Packet& p) { return p.action.get() == 200; }, "byte -56 reads as 200"},
        {R"({"Action": 200})", [](const Packet& p) { return p.action.get() == 200; }, "byte 200 reads as 200"},
        {R"({"Action": 513})", [](const Packet& p) { return p.action.get() == 1; }, "byte keeps its low 8 bits"},
        {R"({"Source": 5})", [](const Packet& p) { return p.source.get() == "5"; }, "number as text"},
        {R"({"Source": true})", [](const Packet& p) { return p.source.get() == "true"; }, "bool as text"},
        {R"({"Source": null})", [](const Packet& p) { return p.source.has() && p.source.get().empty(); }, "null as text"},
        {R"({"Version": 2.9})", [](const Packet& p) { return p.version.get() == 2; }, "truncated toward zero"},
        {R"({"Version": -2.9})", [](const Packet& p) { return p.version.get() == -2; }, "negative truncated toward zero"},
        {R"({"Version": true})", [](const Packet& p) { return p.version.get() == 1; }, "true as int"},
        {R"({"Version": null})", [](const Packet& p) { return p.version.has() && p.version.get() == 0; }, "null as int"},
        {R"({"KeepAlive": 2})", [](const Packet& p) { return p.keepAlive.get(); }, "non-zero number is true"},
        {R"({"KeepAlive": 0.0})", [](const Packet& p) { return p.keepAlive.has() && !p.keepAlive.get(); }, "zero is false"},
        {R"({"KeepAlive": null})", [](const Packet& p) { return p.keepAlive.has() && !p.keepAlive.get(); }, "null is false"},
        {R"({"PID": 1, "PID": 2})", [](const Packet& p) { return p.pid.get() == 2; }, "the later duplicate wins"},
        {R"({"X": [{"A": [1, {"B": 2}]}, 3], "Y": {"Z": []}, "Version": 10})",
         [](const Packet& p) { return p.version.get() == 10; }, "unknown arrays and objects are skipped"},
        {R"({"Layout": {"Default": {"Image": ""}}})",
         [](const Packet& p) { return p.layout.get().root.get().image.has() && p.layout.get().root.get().image.get().empty(); },
         "empty image is present"},
        {R"({"Layout": {"Default": {"Image": "AAH/"}}})",
         [](const Packet& p) { return p.layout.get().root.get().image.get() == std::string("\0\1\xff", 3); },
         "Base64 image"},
    };
    // Each case reads a fresh packet and checks one field.
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(packetFromJson(c.json))) << c.name << ": " << c.json;
}

TEST(JsonForm, ByteIsWrittenSigned)
{
    Packet packet;
    packet.action.set(200);
    JSONObjectWriter writer;
    packet.writePacket(writer);
    // 200 is written as the signed byte -56 and reads back as 200.
    EXPECT_EQ(-56, writer.value()["Action"].asInt());
    EXPECT_EQ(200, packetFromJson(writer.text()).action.get());
}

TEST(JsonForm, BinaryIsOneLineOfBase64)
{
    Packet packet;
    packet.layout.mutate().root.mutate().image.set(std::string(300, '\xfb'));
    JSONObjectWriter writer;
    packet.writePacket(writer);
    const std::string base64 = writer.value()["Layout"]["Default"]["Image"].asString();
    // 300 bytes are 100 groups of 3, giving 400 Base64 characters on a single line.
    EXPECT_EQ(400u, base64.size());
    EXPECT_EQ(std::string::npos, base64.find('\n'));
    EXPECT_EQ(packet, packetFromJson(writer.text()));

    Packet empty;
    empty.layout.mutate().root.mutate().image.set("");
    JSONObjectWriter emptyWriter;
    empty.writePacket(emptyWriter);
    // An empty image is written as an empty string, not left out.
    EXPECT_EQ("", emptyWriter.value()["Layout"]["Default"]["Image"].asString());
}

TEST(JsonForm, WrongTypesFailWithTheLibrarysText)
{
    // The library's own error texts come through as DataFormatException messages. 1e10 is a double
    // beyond the int range, and 4294967296 is 2^32.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"Version": "5"})", "Value is not convertible to Int."},
        {R"({"Version": [1]})", "Value is not convertible to Int."},
        {R"({"Version": 1e10})", "double out of Int range"},
        {R"({"Version": 4294967296})", "LargestInt out of Int range"},
        {R"({"Version": 18446744073709551615})", "LargestUInt out of Int range"},
        {R"({"Action": "0"})", "Value is not convertible to Int."},
        {R"({"KeepAlive": "yes"})", "Value is not convertible to bool."},
        {R"({"Source": [1]})", "Type is not convertible to string"},
        {R"({"Source": {"A": 1}})", "Type is not convertible to string"},
    };
    for (const auto& [json, message] : cases) {
        try {
            packetFromJson(json);
            ADD_FAILURE() << json << " read without error";
        } catch (const Poco::DataFormatException& e) {
            EXPECT_EQ(message, e.message()) << json;
        }
    }
    // Outside the Base64 alphabet, at once or after a long valid start.
    EXPECT_THROW(packetFromJson(R"({"Layout": {"Default": {"Image": "@@@@"}}})"), Poco::DataFormatException);
    // 40 valid characters come before the bad ones, so the failure is not only found on the first
    // character.
    EXPECT_THROW(packetFromJson(R"({"Layout": {"Default": {"Image": "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk@@"}}})"),
                 Poco::DataFormatException);
}

TEST(JsonForm, DoubleValues)
{
    JSONObjectWriter writer;
    // The writer is driven by hand with a single Double entry between Root and End, with no Packet
    // involved.
    writer.writeMarker(TypeTag::Root);
    writer.writeDouble("D", 2.5);
    writer.writeMarker(TypeTag::End);
    JSONObjectReader reader(writer.text());
    EXPECT_EQ(TypeTag::Root, reader.readTag());
    // The JSON reader reports a plain value with its own ScalarTag, not a tag for the value's
    // type.
    EXPECT_EQ(JSONObjectReader::ScalarTag, reader.readTag());
    EXPECT_EQ("D", reader.readName());
    EXPECT_EQ(2.5, reader.readDouble());
    EXPECT_EQ(TypeTag::End, reader.readTag());
    // After End, readTag returns 0 instead of throwing.
    EXPECT_EQ(0, reader.readTag());   // exhausted
}

TEST(JsonForm, UnparsableTextReadsAsAnEmptyPacket)
{
    testing::internal::CaptureStdout();
    // The closing brace is missing, so parsing fails.
    JSONObjectReader reader(std::string("{\"Version\": 10"));
    Packet packet;
    packet.readPacket(reader);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reader.parsed());
    EXPECT_EQ(Packet(), packet);
    // The reader does not throw: the packet stays empty, and the failure is printed to stdout as a
    // first line followed by more text that ends in a newline.
    EXPECT_EQ(0u, output.find("Failed to parse json\n")) << output;
    EXPECT_GT(output.size(), std::string("Failed to parse json\n").size());
    EXPECT_EQ('\n', output.back());
}

} // namespace
} // namespace Quenlor
