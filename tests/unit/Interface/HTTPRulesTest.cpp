// The HTTP interface's rules on their own: who is local, content types, the error page, the log
// view's filter, ZIP entry names and upload folder names, secret comparison.

#include "Interface/HTTP/HTTPFactory.h"
#include "Interface/HTTP/HTTPHandler.h"
#include "Interface/HTTP/HTTPSystemHandler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Quenlor;

TEST(HTTPRules, LocalAddresses) {
    const std::vector<Poco::Net::IPAddress> own{Poco::Net::IPAddress("192.168.1.20"), Poco::Net::IPAddress("fe80::1")};
    struct Case {
        const char* address;
        bool local;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"::1", true}, {"192.168.1.20", true}, {"fe80::1", true},
                 {"::ffff:127.0.0.1", true}, {"::ffff:192.168.1.20", true}, {"192.168.1.21", false}, {"10.0.0.1", false},
                 {"::ffff:10.0.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(HTTPFactory::isLocalAddress(Poco::Net::IPAddress(c.address), own), c.local) << c.address;
}

// Only .css, .png, .js, .htm and .html map to a type, matched case-sensitively. .HTML, unknown
// extensions and paths without one fall back to text/plain.
TEST(HTTPRules, ContentTypesAndPage) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/a.css", "text/css"}, {"/a.png", "image/png"}, {"/a.js", "application/javascript"}, {"/a.htm", "text/html"},
                 {"/a.html", "text/html"}, {"/a.HTML", "text/plain"}, {"/a.ico", "text/plain"}, {"/a.woff", "text/plain"}, {"/a", "text/plain"}};
    for (const auto& c : cases) EXPECT_EQ(HTTPHandler::contentTypeOf(c.path), c.type) << c.path;
    // The path is HTML-escaped before it goes into the page: <, > and & become entities.
    EXPECT_EQ(HTTPHandler::pageText(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "/web/?a=<b>&c"),
              "<h1>Forbidden (403)</h1>\n<p>/web/?a=&lt;b&gt;&amp;c</p>");
}

// Poco priorities run from fatal (1) to trace (8), so level 6 drops debug. The filter ignores
// case, matching "Error one" and "an ERROR noticed". Seven messages pass, the limit keeps the
// newest five, and total counts returned entries, not all matches.
TEST(HTTPRules, LogView) {
    std::vector<Poco::Message> messages;
    const std::pair<const char*, Poco::Message::Priority> held[] = {
        {"Error one", Poco::Message::PRIO_ERROR},        {"debug error", Poco::Message::PRIO_DEBUG},
        {"an ERROR noticed", Poco::Message::PRIO_NOTICE}, {"fine", Poco::Message::PRIO_INFORMATION},
        {"fatal error", Poco::Message::PRIO_FATAL},       {"error info", Poco::Message::PRIO_INFORMATION},
        {"warning: error", Poco::Message::PRIO_WARNING},  {"error again", Poco::Message::PRIO_ERROR},
        {"last error", Poco::Message::PRIO_CRITICAL}};
    for (const auto& [text, priority] : held) messages.emplace_back("Test", text, priority);
    // Limit 5, level 6 (information), filter "error": newest first, debug and "fine" skipped.
    const Json::Value view = HTTPSystemHandler::logView(messages, 5, 6, "error");
    EXPECT_EQ(view["total"].asInt(), 5);
    const char* expected[] = {"last error", "error again", "warning: error", "error info", "fatal error"};
    ASSERT_EQ(view["data"].size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view["data"][i].asString(), expected[i]);
    EXPECT_EQ(HTTPSystemHandler::logView(messages, 200, 0, "")["total"].asInt(), 0);   // level 0 takes nothing
    // Level 8 with an empty filter lets all nine messages through.
    EXPECT_EQ(HTTPSystemHandler::logView(messages, 200, 8, "")["total"].asInt(), 9);
}

TEST(HTTPRules, ZipNamesAndFolders) {
    for (const char* name : {"a/meta.prop", "Remote/x/y.lua", "..name/file", "a/..b"}) EXPECT_TRUE(HTTPSystemHandler::safeEntryName(name)) << name;
    for (const char* name : {"../x", "a/../../x", "/etc/x", "\\x", "a\\..\\..\\x", "C:/x", "..", "a/.."})
        EXPECT_FALSE(HTTPSystemHandler::safeEntryName(name)) << name;
    struct Case {
        const char* given;
        const char* folder;
    } cases[] = {{"Remotes.zip", "Remotes"}, {"../../evil/Remotes.zip", "Remotes"}, {"C:\\x\\My.Remote.zip", "My.Remote"},
                 {"plain", "plain"}, {"..", ""}, {"../", ""}, {".hidden.zip", ""}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(HTTPSystemHandler::folderNameOf(c.given), c.folder) << c.given;
}

// Length counts, so a trailing NUL makes two secrets differ, and two empty secrets are equal.
TEST(HTTPRules, SecretsAndAtomicReplace) {
    EXPECT_TRUE(HTTPHandler::sameSecret("", ""));
    EXPECT_TRUE(HTTPHandler::sameSecret("s3cret", "s3cret"));
    EXPECT_FALSE(HTTPHandler::sameSecret("s3cret", "s3cre"));
    EXPECT_FALSE(HTTPHandler::sameSecret("s3cret", std::string("s3cret\0", 7)));
    EXPECT_FALSE(HTTPHandler::sameSecret("a", "b"));
    Quenlor::Test::TempDir dir;
    dir.write("f.txt", "old");
    HTTPSystemHandler::replaceFile(dir.file("f.txt"), "new");
    EXPECT_EQ(dir.read("f.txt"), "new");
    // A missing parent folder makes replaceFile throw instead of creating it.
    EXPECT_THROW(HTTPSystemHandler::replaceFile(dir.file("missing/f.txt"), "x"), Poco::Exception);
}
