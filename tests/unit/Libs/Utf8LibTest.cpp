// The utf8 library and its UTF8String objects: counting in characters over multi-byte and astral text,
// case mapping beyond ASCII, plain-text split/replace, and bytes that are not UTF-8.

#include "LibFixture.h"

#include "Libs/utf8/Utf8Text.h"

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using Utf8Lib = LibFixture;

// One expression and its expected result as text, shared by the table-driven tests below.
struct Case {
    const char* expression;
    const char* expected;
};


TEST_F(Utf8Lib, countsPositionsAndLengthsInCharacters) {
    ASSERT_EQ(run("u = libs.utf8"), "nil");
    // Positions count characters, not bytes, and negative positions count from the end. Worked: in
    // 'a😀b𝄞c', 2 to -2 covers characters 2 to 4; a start of 0 reads as 1, a start past the end or
    // after the stop gives empty text, and -10 on three characters clamps to 1. An empty needle is
    // found at 1, and U+1F600 comes back as 128512.
    const Case cases[] = {
        {"u.len('héllo')", "5"},
        {"u.len('日本語')", "3"},
        {"u.len('a😀b𝄞c')", "5"},
        {"u.len('')", "0"},
        {"u.sub('héllo', 2, 3)", "él"},
        {"u.sub('a😀b𝄞c', 2, -2)", "😀b𝄞"},
        {"u.sub('日本語', -2)", "本語"},
        {"u.sub('héllo', 0)", "héllo"},
        {"u.sub('héllo', 4, 2)", ""},
        {"u.sub('abc', 5)", ""},
        {"u.sub('日本語', -10, 1)", "日"},
        {"u.indexof('日本語日本', '本')", "2"},
        {"u.indexof('日本語日本', '本', 3)", "5"},
        {"u.indexof('a😀b😀', '😀', -1)", "4"},
        {"u.indexof('abc', 'x')", "nil"},
        {"u.indexof('abc', '')", "1"},
        {"u.lastindexof('日本語日本', '本')", "5"},
        {"u.lastindexof('日本語日本', '本', 4)", "2"},
        {"u.lastindexof('日本語日本', '語日')", "3"},
        {"u.lastindexof('abc', 'x')", "nil"},
        {"u.startswith('日本語', '日本')", "true"},
        {"u.startswith('日本語', '本')", "false"},
        {"u.endswith('x😀', '😀')", "true"},
        {"u.endswith('x', 'xx')", "false"},
        {"u.contains('héllo', 'él')", "true"},
        {"u.contains('héllo', 'e')", "false"},
        {"u.char(72, 233, 0x1F600)", "Hé😀"},
        {"u.char('日本語', 2)", "本"},
        {"u.char('日本語', -1)", "語"},
        {"u.char('abc', 9)", "nil"},
        {"u.codepoint('😀')", "128512"},
        {"select('#', u.codepoint('héllo', 1, -1))", "5"},
        {"u.empty('')", "true"},
        {"u.empty(nil)", "true"},
        {"u.empty(' ')", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(Utf8Lib, caseMappingAndComparisonBeyondAscii) {
    ASSERT_EQ(run("u = libs.utf8"), "nil");
    // Case mapping is one character to one, so iequals folds ß only to ẞ, and 'Straße' never
    // equals 'STRASSE'.
    const Case cases[] = {
        {"u.tolower('ÀÉÎÕÜ ΑΒΓ АБВ Ÿ')", "àéîõü αβγ абв ÿ"},
        {"u.toupper('àéîõü αβγ абв ÿ')", "ÀÉÎÕÜ ΑΒΓ АБВ Ÿ"},
        {"u.toupper('a😀z')", "A😀Z"},
        // One character maps to one: ß becomes the capital ẞ, never SS.
        {"u.toupper('straße')", "STRAẞE"},
        {"u.tolower('STRAẞE')", "straße"},
        {"u.iequals('ÄRGER', 'ärger')", "true"},
        {"u.iequals('Ωmega', 'ωMEGA')", "true"},
        {"u.iequals('Straße', 'STRASSE')", "false"},
        {"u.iequals('abc', 'abcd')", "false"},
        {"u.equals('日本', '日本')", "true"},
        {"u.equals('abc', 'ABC')", "false"},
        // No normalisation: a precomposed é differs from e and a combining accent.
        {"u.equals('é', 'e\\204\\129')", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(Utf8Lib, splitJoinTrimAndReplaceArePlainText) {
    // parts joins a result table with '|' so empty pieces stay visible.
    ASSERT_EQ(run("u = libs.utf8; function parts(t) return table.concat(t, '|') end"), "nil");
    // Separators are literal text, never Lua patterns, so '.' and '%' match only themselves.
    // Without a separator, split breaks on runs of whitespace and drops empty pieces; an empty
    // separator gives one piece per character, and a limit of 2 leaves the rest in the second
    // piece. replace returns its count second, and inserted text is not searched again: 'aaa' with
    // a → aa gives six a.
    const Case cases[] = {
        {"parts(u.split('a,b,,c', ','))", "a|b||c"},
        {"parts(u.split('a.b.c', '.'))", "a|b|c"},
        {"parts(u.split('日本語', ''))", "日|本|語"},
        {"parts(u.split('a😀b😀', '😀'))", "a|b|"},
        {"parts(u.split('  one  two\\tthree\\n'))", "one|two|three"},
        {"parts(u.split('a--b--c', '--', 2))", "a|b--c"},
        {"parts(u.split('abc', '', 2))", "a|bc"},
        {"#u.split('', ',')", "1"},
        {"u.join({'日', '本', 3}, '、')", "日、本、3"},
        {"u.join({})", ""},
        {"u.trim('\\227\\128\\128 héllo \\t\\n')", "héllo"},
        {"u.trim('xxhixx', 'x')", "hi"},
        {"u.trim('«hi»', '«»')", "hi"},
        {"u.trim('   ')", ""},
        {"u.replace('a.b.c', '.', '–')", "a–b–c"},
        {"select(2, u.replace('a.b.c', '.', '–'))", "2"},
        {"u.replace('日本日本', '本', 'X', 1)", "日X日本"},
        {"u.replace('100%', '%', ' percent')", "100 percent"},
        {"u.replace('aaa', 'a', 'aa')", "aaaaaa"},
        {"select(2, u.replace('abc', '', 'x'))", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;

    // join gives back what split took apart, separators at either end included.
    for (const char* text : {"a,b,,c", ",a,,b,", ",", "", "日,本,😀"}) {
        // run returns the chunk's value, so each text must come through split and join unchanged,
        // empty pieces and the empty text included.
        const std::string chunk = std::string("return u.join(u.split('") + text + "', ','), ',')";
        EXPECT_EQ(run(chunk), text) << text;
    }
    // join accepts strings and numbers, and names the first element of any other type.
    EXPECT_EQ(eval("select(2, pcall(u.join, {'a', true}))"), "Invalid argument: join: element 2 is a boolean, not text");
}

TEST_F(Utf8Lib, bytesThatAreNotUtf8ReadAsReplacementCharacters) {
    ASSERT_EQ(run("u = libs.utf8"), "nil");
    // Each expected length is the number of characters the decoder reads from the bytes, bad ones
    // read as U+FFFD; two different bad bytes both read as U+FFFD, so equals finds them equal.
    const Case cases[] = {
        {"u.len('a\\255b')", "3"},
        {"u.sub('a\\255b', 2, 2)", "\xEF\xBF\xBD"},
        {"u.len('\\230\\151')", "1"},                 // cut short
        {"u.len('a\\230\\151b')", "3"},
        {"u.len('\\192\\175')", "2"},                 // overlong /
        {"u.len('\\237\\160\\128')", "3"},            // a surrogate
        {"u.len('\\244\\144\\128\\128')", "4"},       // beyond U+10FFFF
        {"u.len('\\240\\159\\152')", "1"},            // a cut-short astral character
        {"u.toupper('a\\255z')", "A\xEF\xBF\xBDZ"},
        {"u.indexof('\\255日', '日')", "2"},
        {"u.equals('\\255', '\\254')", "true"},
        {"u.char(0xD800)", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    // Past the last code point, char raises instead of yielding a replacement.
    EXPECT_THAT(eval("select(2, pcall(u.char, 0x110000))"), ::testing::HasSubstr("code point out of range"));
}

TEST_F(Utf8Lib, decoderTakesEveryByteSequence) {
    // Every two-byte sequence, and every lead byte with every continuation, decodes without loss of
    // the ASCII around it.
    for (int a = 0; a < 256; ++a) {
        // 65536 pairs in all; ASSERT_GE returns at the first failing pair instead of reporting
        // thousands.
        for (int b = 0; b < 256; ++b) {
            const std::string bytes = std::string("<") + char(a) + char(b) + ">";
            const auto chars = Utf8Text::decode(bytes);
            // The brackets must survive whatever the middle two bytes do, so at least three
            // characters come back.
            ASSERT_GE(chars.size(), 3u);
            EXPECT_EQ(chars.front(), U'<');
            EXPECT_EQ(chars.back(), U'>');
            // Encoding what was decoded is valid UTF-8 that decodes to the same characters.
            EXPECT_EQ(Utf8Text::decode(Utf8Text::encode(chars)), chars);
        }
    }
}

TEST_F(Utf8Lib, utf8StringObjects) {
    // A UTF8String keeps its bytes and counts in characters: 'Grüße 😀' is seven characters.
    // Methods that yield text return new UTF8Strings, concatenation with a string or a number on
    // either side gives one too, and == compares content.
    ASSERT_EQ(run("u = libs.utf8; s = u.new('Grüße 😀')"), "nil");
    const Case cases[] = {
        {"type(s)", "userdata"},
        {"#s", "7"},
        {"s:len()", "7"},
        {"tostring(s)", "Grüße 😀"},
        {"s:raw()", "Grüße 😀"},
        {"type(s:sub(1, 3))", "userdata"},
        {"s:sub(1, 3):raw()", "Grü"},
        {"s:toupper():raw()", "GRÜẞE 😀"},
        {"s:tolower():sub(-1):raw()", "😀"},
        {"s:indexof('😀')", "7"},
        {"s:char(3):raw()", "ü"},
        {"(s .. '!'):raw()", "Grüße 😀!"},
        {"('> ' .. s):raw()", "> Grüße 😀"},
        {"(s .. s):len()", "14"},
        {"(s .. 1):raw()", "Grüße 😀1"},
        {"s == u.new('Grüße 😀')", "true"},
        {"s == u.new('Grüße')", "false"},
        {"s:equals('Grüße 😀')", "true"},
        {"s:iequals('GRÜSSE 😀')", "false"},
        {"s:iequals('grüßE 😀')", "true"},
        {"s:startswith('Grü')", "true"},
        {"s:endswith(u.new('😀'))", "true"},
        {"s:contains('ß')", "true"},
        {"s:lastindexof('e')", "5"},
        {"type(s:split(' ')[2])", "userdata"},
        {"s:split(' ')[2]:raw()", "😀"},
        {"u.new('  x '):trim():raw()", "x"},
        {"s:replace('😀', ':)'):raw()", "Grüße :)"},
        {"select(2, s:replace('ü', 'ue'))", "1"},
        {"s:empty()", "false"},
        {"u.new():empty()", "true"},
        {"u.new(s):raw()", "Grüße 😀"},
        // The module functions take UTF8Strings too, and answer in kind.
        {"u.len(s)", "7"},
        {"type(u.toupper(s))", "userdata"},
        {"u.join({s, 'x'}, '/')", "Grüße 😀/x"},
        // The bytes are kept as they came; reading shows U+FFFD.
        {"u.new('a\\255'):raw() == 'a\\255'", "true"},
        {"tostring(u.new('a\\255'))", "a\xEF\xBF\xBD"},
        {"getmetatable(s) == getmetatable(u.new(''))", "true"},
        {"type(getmetatable(s).toupper)", "function"},
        {"getmetatable(s).__gc", "nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
    // Concatenating with anything but text or a number raises, and a method called on a plain
    // string reports the type it expected.
    EXPECT_THAT(eval("select(2, pcall(function() return s .. {} end))"),
                ::testing::HasSubstr("attempt to concatenate a table value with a UTF8String"));
    EXPECT_THAT(eval("select(2, pcall(s.raw, 'plain'))"), ::testing::HasSubstr("UTF8String expected, got string"));
}

TEST_F(Utf8Lib, argumentErrors) {
    EXPECT_EQ(eval("select(2, pcall(libs.utf8.len))"), "bad argument #1 to '?' (string expected, got no value)");
    EXPECT_EQ(eval("select(2, pcall(libs.utf8.sub, 'abc', 'x'))"), "bad argument #2 to '?' (number expected, got string)");
    EXPECT_EQ(eval("select(2, pcall(libs.utf8.join, 'abc'))"), "bad argument #1 to '?' (table expected, got string)");
    // A number is taken as its text, so 12345 has five characters.
    EXPECT_EQ(eval("libs.utf8.len(12345)"), "5");
}

} // namespace
} // namespace Quenlor::Test
