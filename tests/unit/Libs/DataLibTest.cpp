/*
 * Checks the Lua data library libs.data: JSON, XML, Base64 and Base32, time spans, digests, the
 * server timestamp and nonces. Each case evaluates a Lua expression through the fixture and
 * compares the string form of the result. Error cases wrap the call in pcall and keep the message
 * with select(2, ...). The timestamp test puts a manual clock on the server so the expected value
 * is fixed.
 */
#include "LibFixture.h"

#include "Core/Clock.h"

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using DataLib = LibFixture;

struct Case {
    const char* expression;
    const char* result;
};

TEST_F(DataLib, workedValues) {
    // Worked spans: 3599 stays minutes:seconds, 3600 adds an unpadded hour field, and 90061 shows
    // 25 hours because hours do not roll into days. With two arguments the last is used, and 65.9
    // is cut to 65. span2sec keeps only the last three fields, so '3:02:01:05' gives 2·3600+1·60+5
    // = 7265, and it skips the comma in '1,000'. tojson sorts object keys and writes NaN as null,
    // and tobase64 of 12 encodes its text '12'.
    const Case cases[] = {
        // JSON out: empty tables are objects, a table with key 1 is an array of 1..n (other keys dropped).
        {"libs.data.tojson({})", "{}"},
        {"libs.data.tojson({1, 'x', true})", "[1,\"x\",true]"},
        {"libs.data.tojson({[1] = 'a', x = 'b'})", "[\"a\"]"},
        {"libs.data.tojson({b = 1, a = {c = 0.5}})", "{\"a\":{\"c\":0.5},\"b\":1}"},
        {"libs.data.tojson('say \"hi\"\\n')", "\"say \\\"hi\\\"\\n\""},
        {"libs.data.tojson(3)", "3"},
        {"libs.data.tojson(0/0)", "null"},
        {"libs.data.tojsonpretty({a = {1, 2}, b = {}})", "{\n    \"a\": [\n        1,\n        2\n    ],\n    \"b\": {}\n}"},
        // JSON in.
        {"libs.data.fromjson('[true, null, 1]')[3]", "1"},
        {"libs.data.fromjson('[true, null, 1]')[2]", "nil"},
        {"libs.data.fromjson('{\"a\": {\"b\": [10, \"x\"]}}').a.b[2]", "x"},
        {"libs.data.fromjson('12.5')", "12.5"},
        {"libs.data.fromjson(7)", "7"},
        // Base64 and Base32.
        {"libs.data.tobase64('abc')", "YWJj"},
        {"libs.data.frombase64('YWJj')", "abc"},
        {"libs.data.tobase64(string.rep('x', 100)):find('\\n')", "nil"},
        {"#libs.data.frombase64(libs.data.tobase64('a\\0b'))", "3"},
        {"libs.data.tobase32('abc')", "MFRGG==="},
        {"libs.data.frombase32('MFRGG===')", "abc"},
        {"libs.data.tobase64(12)", "MTI="},
        // Spans.
        {"libs.data.sec2span(3599)", "59:59"},
        {"libs.data.sec2span(3600)", "1:00:00"},
        {"libs.data.sec2span(90061)", "25:01:01"},
        {"libs.data.sec2span(65)", "01:05"},
        {"libs.data.sec2span(0)", "00:00"},
        {"libs.data.sec2span(3725)", "1:02:05"},
        {"libs.data.sec2span('ignored', 65.9)", "01:05"},
        {"libs.data.sec2span('x')", "00:00"},
        {"libs.data.sec2span(-65)", "-01:05"},
        {"libs.data.span2sec('1:02:05')", "3725"},
        {"libs.data.span2sec('05')", "5"},
        {"libs.data.span2sec('3:02:01:05')", "7265"},
        {"libs.data.span2sec('1,000')", "1000"},
        {"libs.data.span2sec('x', '2:00')", "120"},
        // Digests by OpenSSL's names.
        {"libs.data.digesthex('MD5', '')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"libs.data.digesthex('SHA1', 'abc')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"libs.data.digesthex('sha256', 'abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"#libs.data.digest('SHA256', 'abc')", "32"},
        {"libs.data.digest('MD5', 'x') == libs.data.frombase64(libs.data.tobase64(libs.data.digest('MD5', 'x')))", "true"},
    };
    // Streaming the expression with the failure identifies which case failed inside the loop.
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.result) << c.expression;
}

TEST_F(DataLib, jsonKeepsBooleans) {
    // true and false read back as booleans; null leaves a hole.
    EXPECT_EQ(eval("libs.data.fromjson('[true, null, 1]')[1]"), "true");
    EXPECT_EQ(eval("libs.data.fromjson('{\"on\": false}').on"), "false");
    // The round trip returns the input text exactly, because its keys are already in the sorted
    // order that tojson writes.
    EXPECT_EQ(eval("libs.data.tojson(libs.data.fromjson('{\"a\":[1,2,{\"b\":\"c\"}],\"d\":true}'))"),
              "{\"a\":[1,2,{\"b\":\"c\"}],\"d\":true}");
}

TEST_F(DataLib, xmlElements) {
    // "return 0" gives run a value to compare, so a parse error would appear in place of "0". doc
    // stays a global for the cases below.
    ASSERT_EQ(run("doc = libs.data.fromxml('<r a=\"1\" b=\"two\">x<c>in</c>y<!-- no --><ns:d/>z</r>') return 0"), "0");
    // text gathers all descendant text ("x", "in", "y", "z") and drops the comment. children holds
    // only the two elements, and ns:d keeps its prefix.
    const Case cases[] = {
        {"doc.name", "r"},
        {"doc.text", "xinyz"},
        {"doc.attributes.a", "1"},
        {"doc.attributes.b", "two"},
        {"#doc.children", "2"},
        {"doc.children[1].name", "c"},
        {"doc.children[1].text", "in"},
        {"doc.children[2].name", "ns:d"},
        {"doc.children[3]", "nil"},
        {"next(doc.children[2].attributes)", "nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.result) << c.expression;
}

TEST_F(DataLib, xmlNeverReadsExternalEntities) {
    folder.write("secret.txt", "do not read");
    // The entity names a real file written just before, so a parser that resolved it would put the
    // file's content into text.
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + folder.file("secret.txt") +
                            "\">]><r>&e;</r>";
    // Passing the document as a global avoids escaping its double quotes and the folder path
    // inside a Lua literal.
    lua_pushstring(L, xml.c_str());
    lua_setglobal(L, "xml");
    // pcall yields either the error message or the text, and neither may contain the file's
    // content.
    const std::string text = eval("select(2, pcall(function() return libs.data.fromxml(xml).text end))");
    EXPECT_THAT(text, ::testing::Not(HasSubstr("do not read")));
}

TEST_F(DataLib, errors) {
    const Case cases[] = {
        {"libs.data.fromjson, '{\"a\":'", "JSON Exception"},
        {"libs.data.fromjson, {}", "bad argument #1 to '?' (string expected, got table)"},
        {"libs.data.fromxml, '<a><b></a>'", "SAXParseException: Tag mismatch"},
        {"libs.data.frombase64, '!!!!'", "Bad data format: not Base64 text"},
        {"libs.data.frombase32, 'mfrgg'", "Bad data format: not Base32 text"},
        {"libs.data.span2sec, '1:x'", "Syntax error: Not a valid integer: x"},
        {"libs.data.span2sec, {}", "bad argument #1 to '?' (string expected, got table)"},
        {"libs.data.digest, 'NOPE', 'x'", "Not found"},
        {"libs.data.tojson", "bad argument #1 to '?' (value expected)"},
    };
    // Each expression is a function followed by its arguments, spliced into pcall(...). select(2,
    // ...) keeps the message, and StartsWith allows detail after the expected start.
    for (const Case& c : cases)
        EXPECT_THAT(eval(std::string("select(2, pcall(") + c.expression + "))"), StartsWith(c.result)) << c.expression;
    // A document without a root element, or an empty one, gives nil rather than an error.
    EXPECT_EQ(eval("libs.data.fromxml('<?xml version=\"1.0\"?>')"), "nil");
    EXPECT_EQ(eval("libs.data.fromxml('')"), "nil");
}

TEST_F(DataLib, timestampReadsTheServerClockAndNoncesDiffer) {
    auto clock = std::make_shared<ManualClock>();
    // The clock is set 999999 microseconds past a whole second, so the expected value shows that
    // timestamp truncates to seconds instead of rounding.
    clock->set(Poco::Timestamp(1700000000LL * 1000000 + 999999));
    server->setClock(clock);
    EXPECT_EQ(eval("libs.data.timestamp()"), "1700000000");

    std::set<std::string> nonces;
    for (int i = 0; i < 20; ++i) {
        const std::string nonce = eval("libs.data.nonce()");
        EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
        // Each nonce is all decimal digits and at most twice the 32-bit signed maximum.
        EXPECT_LE(std::stoull(nonce), 2ull * 2147483647ull);
        nonces.insert(nonce);
    }
    // Tolerates a few repeats among 20 draws but still fails on a constant value.
    EXPECT_GT(nonces.size(), 15u);
    EXPECT_EQ(eval("type(libs.data.nonce())"), "string");
}

} // namespace
} // namespace Quenlor::Test
