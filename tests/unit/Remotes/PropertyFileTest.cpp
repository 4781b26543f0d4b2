/*
 * Tests the key-value text format that PropertyFile reads and writes, and the RemoteSettings store
 * built on it. A parameterized suite passes text through the parse helper and compares the
 * resulting entries with the expected pairs, one case per syntax rule. Other tests check that
 * write sorts keys and escapes values, and that RemoteSettings save and load keep every value
 * across a round trip in a temporary folder. They also check that save replaces the target without
 * leaving extra files, and that failures raise Poco file exceptions while the entries in memory
 * stay as they were.
 */
#include "Remotes/PropertyFile.h"
#include "Remotes/RemoteSettings.h"

#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sstream>

namespace Quenlor {
namespace {

// Reads all of text into a new Entries map through a string stream, so each case starts empty.
// When a key appears twice, the result is whatever read leaves in the map.
PropertyFile::Entries parse(const std::string& text) {
    std::istringstream in(text);
    PropertyFile::Entries entries;
    PropertyFile::read(in, entries);
    return entries;
}

// name becomes the suffix of the test name, so it must be a valid identifier and unique within the
// suite.
struct SyntaxCase {
    const char* name;
    std::string text;
    PropertyFile::Entries expected;
};

class PropertyFileSyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(PropertyFileSyntax, readsEntries) {
    EXPECT_EQ(parse(GetParam().text), GetParam().expected);
}

// Rules shown here: values lose unescaped blanks at both ends, but an escaped blank survives. An
// unknown escape such as \q gives just q, and keys keep their backslashes. A lone \r ends a line,
// and a CR LF pair after a continuation backslash counts as one line end. A continuation keeps the
// blanks on both sides of the break: "one " and "  two" join to "one   two". A backslash at the
// end of input is dropped.
INSTANTIATE_TEST_SUITE_P(
    Lines, PropertyFileSyntax,
    ::testing::Values(
        SyntaxCase{"comments", "# a comment\n! another = x\n   # indented\nkey=value\n", {{"key", "value"}}},
        SyntaxCase{"emptyLines", "\n\n   \n\ta=1\n\n", {{"a", "1"}}},
        SyntaxCase{"equalsSeparator", "meta.name = Big Remote \n", {{"meta.name", "Big Remote"}}},
        SyntaxCase{"colonSeparator", "meta.name:Big Remote", {{"meta.name", "Big Remote"}}},
        SyntaxCase{"firstSeparatorWins", "a: b = c\nx=y:z", {{"a", "b = c"}, {"x", "y:z"}}},
        SyntaxCase{"noSeparator", "flag\n  other  \n", {{"flag", ""}, {"other", ""}}},
        SyntaxCase{"emptyValue", "a=\nb:   \n", {{"a", ""}, {"b", ""}}},
        SyntaxCase{"escapes", "a=x\\ty\\nz\\rw\\fv\nb=\\\\path\\q\n", {{"a", "x\ty\nz\rw\fv"}, {"b", "\\pathq"}}},
        SyntaxCase{"escapedBlanksKept", "a=\\ padded\\ \nb=\\t\n", {{"a", " padded "}, {"b", "\t"}}},
        SyntaxCase{"continuation", "a=one \\\n  two\nb=c", {{"a", "one   two"}, {"b", "c"}}},
        SyntaxCase{"continuationCRLF", "a=one\\\r\ntwo\r\nb=3\r\n", {{"a", "onetwo"}, {"b", "3"}}},
        SyntaxCase{"carriageReturnLines", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        SyntaxCase{"backslashAtEnd", "a=x\\", {{"a", "x"}}},
        SyntaxCase{"laterKeyWins", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
        SyntaxCase{"keyNotEscaped", "a\\tb=1", {{"a\\tb", "1"}}},
        SyntaxCase{"utf8", "name=Grüße ✓", {{"name", "Grüße ✓"}}}),
    [](const ::testing::TestParamInfo<SyntaxCase>& param) { return std::string(param.param.name); });

TEST(PropertyFileWrite, writesSortedLinesWithEscapedValues) {
    std::ostringstream out;
    PropertyFile::write(out, {{"b", "tab\there"}, {"a", "line\nbreak\\ \f\r"}, {"c", " edges "}});
    EXPECT_EQ(out.str(), "a: line\\nbreak\\\\ \\f\\r\nb: tab\\there\nc: \\ edges\\ \n");
}

// Each value would otherwise be trimmed, read as an escape or separator, or taken for a comment,
// and all of them must survive save then load. load replaces the existing entries, so "stale" is
// gone. The first 25 characters show that sorting puts "backslash" first, with each backslash
// doubled.
TEST(RemoteSettings, saveAndLoadKeepEveryValue) {
    Quenlor::Test::TempDir dir;
    RemoteSettings settings;
    const PropertyFile::Entries values{
        {"plain", "value"},       {"tab", "a\tb"},         {"newline", "one\ntwo"}, {"feed", "x\fy"},
        {"return", "x\ry"},       {"backslash", "C:\\dir\\"}, {"empty", ""},           {"trailing", "ends with\n"},
        {"blanks", "  spaced  "}, {"separators", "a=b:c"}, {"hash", "#not a comment"}};
    for (const auto& [key, value] : values) settings.set(key, value);
    const std::string path = dir.file("settings.prop");
    settings.save(path);

    RemoteSettings loaded;
    loaded.set("stale", "dropped on load");
    loaded.load(path);
    EXPECT_EQ(loaded.entries(), values);
    EXPECT_EQ(Quenlor::Test::readFile(path).substr(0, 25), "backslash: C:\\\\dir\\\\\nblan");
}

// The expected text is the union of the loaded key and the newly set key in sorted order. A
// listing that holds only the target shows that no intermediate file stays behind.
TEST(RemoteSettings, saveReplacesTheFileAndLeavesNoTemporaryFile) {
    Quenlor::Test::TempDir dir;
    const std::string path = dir.file("settings.prop");
    dir.write("settings.prop", "old: 1\n");
    RemoteSettings settings;
    settings.load(path);
    settings.set("new", "2");
    settings.save(path);
    EXPECT_EQ(Quenlor::Test::readFile(path), "new: 2\nold: 1\n");
    std::vector<std::string> names;
    Poco::File(dir.path()).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"settings.prop"});
}

// A missing parent folder fails when the file is created. A directory at the target path fails at
// the replacing step with WriteFileException, and afterwards the directory and its content are
// untouched and nothing else sits beside it.
TEST(RemoteSettings, failuresAreFileErrorsAndLoseNothing) {
    Quenlor::Test::TempDir dir;
    RemoteSettings settings;
    settings.set("kept", "yes");
    EXPECT_THROW(settings.load(dir.file("missing.prop")), Poco::OpenFileException);
    EXPECT_EQ(settings.get("kept"), "yes");
    EXPECT_THROW(settings.save(dir.file("no/such/folder/settings.prop")), Poco::CreateFileException);

    // A folder where the file should be: the rename fails and the folder stays as it was.
    Poco::File(dir.file("taken.prop")).createDirectory();
    dir.write("taken.prop/inside", "x");
    EXPECT_THROW(settings.save(dir.file("taken.prop")), Poco::WriteFileException);
    EXPECT_TRUE(Poco::File(dir.file("taken.prop/inside")).exists());
    std::vector<std::string> names;
    Poco::File(dir.path()).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"taken.prop"});
}

// Without a default, an absent key reads as an empty string.
TEST(RemoteSettings, getFallsBackToTheDefault) {
    RemoteSettings settings;
    settings.set("a", "1");
    EXPECT_EQ(settings.get("a", "d"), "1");
    EXPECT_EQ(settings.get("b"), "");
    EXPECT_EQ(settings.get("b", "d"), "d");
}

} // namespace
} // namespace Quenlor
