/*
 * Tests the layout parsers, which build a Layout of nested Controls from XML text, from a Lua
 * table, or attribute by attribute. LayoutParser holds the shared conversions: numbers, booleans,
 * actions, themes, code tables, generated ids, and images loaded from the remote folder or over
 * HTTP within size and time limits. XMLLayoutParser and LuaLayoutParser walk their input and call
 * these conversions. The tests check the resulting records and the errors for paths outside the
 * folder, oversize answers, broken XML and self-referencing tables. A small HTTP server on a free
 * local port serves the remote images.
 */
#include "Remotes/LayoutParser.h"
#include "Remotes/LuaLayoutParser.h"
#include "Remotes/XMLLayoutParser.h"

#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/SAX/SAXException.h>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>

namespace Quenlor {
namespace {

using TempDir = Quenlor::Test::TempDir;
using LogCapture = Quenlor::Test::LogCapture;

// The i-th child of a control, by path of indices from the layout's root.
const Control& child(const Layout& layout, std::initializer_list<std::size_t> path) {
    const Control* c = &layout.root.get();
    // at() throws on a bad index, so a wrong path fails the test instead of reading past the list.
    for (std::size_t i : path) c = &c->children.get().at(i);
    return *c;
}

Layout parseXml(const std::string& xml, const std::string& folder) {
    Layout layout;
    // The parser fills layout in place, so layout must outlive it.
    XMLLayoutParser parser(layout, folder);
    parser.parseString(xml);
    return layout;
}

TEST(LayoutParser, NumbersBooleansAndWeights) {
    TempDir dir;
    LayoutParser p(dir.path());
    // Commas between digits are dropped ("1,024" gives 1024), while a leading comma, trailing
    // letters, or a value beyond int32 give 0, and surrounding spaces are accepted. The lowest
    // int32 is written as -2147483647 - 1 because 2147483648 does not fit in an int.
    struct IntCase {
        const char* text;
        int32_t value;
    } ints[] = {{"", 0},          {"42", 42},        {"-7", -7},       {"1,024", 1024},     {"1,000,000", 1000000},
                {"abc", 0},       {"12abc", 0},      {",5", 0},        {"2147483647", 2147483647},
                {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {" 8 ", 8}};
    for (const auto& c : ints) EXPECT_EQ(p.toInt(c.text), c.value) << "toInt(" << c.text << ")";

    // Only 0 to 255 are accepted: 256, -1 and non-numbers give 0, while "1,0" gives 10 once the
    // comma is dropped.
    struct ByteCase {
        const char* text;
        int value;
    } bytes[] = {{"", 0}, {"3", 3}, {"255", 255}, {"256", 0}, {"-1", 0}, {"x", 0}, {"1,0", 10}};
    for (const auto& c : bytes) EXPECT_EQ(p.toByte(c.text), c.value) << "toByte(" << c.text << ")";

    EXPECT_EQ(p.toWeight("wrap"), 0);
    EXPECT_EQ(p.toWeight("3"), 3);
    EXPECT_EQ(p.toWeight("Wrap"), 0);   // not a number either

    // Only the exact lower-case "true" is true; other cases, digits, "yes" and a trailing space
    // all give false.
    EXPECT_TRUE(p.toBool("true"));
    for (const char* text : {"True", "1", "yes", "", "true "}) EXPECT_FALSE(p.toBool(text)) << text;
}

TEST(LayoutParser, IdsGeneratedAndChecked) {
    TempDir dir;
    LayoutParser p(dir.path());
    // Generated ids are three underscores, a counter starting at 0, an underscore and the control
    // kind; each call advances the counter.
    EXPECT_EQ(p.makeId("button"), "___0_button");
    EXPECT_EQ(p.makeId("label"), "___1_label");
    LayoutParser other(dir.path());
    EXPECT_EQ(other.makeId("lua"), "___0_lua");   // the counter belongs to each parser

    // As the cases show, an id may start with a letter or underscore and hold only ASCII letters,
    // digits and underscores, and text in the generated form is refused as well.
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {{"play", true},   {"_x1", true},  {"Btn_2", true}, {"", false},  {"___0_button", false},
                 {"1st", false},   {"a-b", false}, {"a.b", false},  {"a b", false}, {"ü", false}};
    for (const auto& c : cases) EXPECT_EQ(p.isValidId(c.id), c.valid) << c.id;
}

TEST(LayoutParser, ActionsFromText) {
    TempDir dir;
    LayoutParser p(dir.path());
    // With one dot, the text before it is the target; in the two-dot example the target keeps its
    // inner dot; with three dots neither part is set. Each comma-separated value after the name
    // becomes an extra, empty ones included.
    struct Case {
        const char* text;
        bool hasTarget;
        const char* target;
        bool hasName;
        const char* name;
        std::vector<std::string> extras;   // values; keys are always empty
    } cases[] = {
        {"press", false, "", true, "press", {}},
        {"Kelvary.Basic Input.press,up", true, "Kelvary.Basic Input", true, "press", {"up"}},
        {"Other.press", true, "Other", true, "press", {}},
        {"a.b.c.d", false, "", false, "", {}},
        {"move,1,,2", false, "", true, "move", {"1", "", "2"}},
        {"", false, "", true, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Action a = p.toAction(c.text);
        EXPECT_EQ(a.target.has(), c.hasTarget);
        EXPECT_EQ(a.target.get(), c.target);
        EXPECT_EQ(a.name.has(), c.hasName);
        EXPECT_EQ(a.name.get(), c.name);
        // extras is present only when there is at least one value.
        EXPECT_EQ(a.extras.has(), !c.extras.empty());
        std::vector<std::string> values;
        for (const auto& kv : a.extras.get().values.get()) {
            // Every extra has a key that is present but empty.
            EXPECT_TRUE(kv.key.has());
            EXPECT_EQ(kv.key.get(), "");
            values.push_back(kv.value.get());
        }
        EXPECT_EQ(values, c.extras);
    }
}

TEST(LayoutParser, Themes) {
    TempDir dir;
    LayoutParser p(dir.path());
    // Pairs are separated by semicolons, and each name from its value by a colon.
    Theme t = p.toTheme("normal:#333; active:#555");
    EXPECT_EQ(t.normal.get(), "#333");
    EXPECT_EQ(t.active.get(), "#555");
    EXPECT_FALSE(t.focus.has());
    EXPECT_FALSE(t.color.has());

    // Spaces around names and values are trimmed, unknown names are skipped, and a pair with no
    // value or with two colons sets nothing.
    t = p.toTheme(" focus : red ;color:blue;bogus:1;normal;active:a:b");
    EXPECT_EQ(t.focus.get(), "red");
    EXPECT_EQ(t.color.get(), "blue");
    EXPECT_FALSE(t.normal.has());   // no value
    EXPECT_FALSE(t.active.has());   // three parts
}

TEST(LayoutParser, CodeTables) {
    // Each table is a static function from a word to a code, matched case-sensitively; unknown
    // words, capitalised known ones included, give 129, and "tab" and "grid" share 20.
    struct Case {
        uint8_t (*table)(const std::string&);
        const char* word;
        int code;
    } cases[] = {
        {&LayoutParser::controlType, "button", 3},       {&LayoutParser::controlType, "tab", 20},
        {&LayoutParser::controlType, "grid", 20},        {&LayoutParser::controlType, "dpad", 25},
        {&LayoutParser::controlType, "Button", 129},     {&LayoutParser::orientationCode, "landscape", 0},
        {&LayoutParser::orientationCode, "portrait", 1}, {&LayoutParser::orientationCode, "upright", 129},
        {&LayoutParser::visibilityCode, "gone", 8},      {&LayoutParser::visibilityCode, "invisible", 4},
        {&LayoutParser::textAlignCode, "center", 17},    {&LayoutParser::textAlignCode, "right", 5},
        {&LayoutParser::scrollCode, "stretch", 4},       {&LayoutParser::scrollCode, "diagonal", 129},
        {&LayoutParser::scaleCode, "icon", 3},           {&LayoutParser::iconCode, "left", 0},
        {&LayoutParser::iconCode, "shuffle", 63},        {&LayoutParser::iconCode, "vmute", 14},
        {&LayoutParser::iconCode, "Play", 129},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table(c.word), c.code) << c.word;
}

TEST(LayoutParser, AttributesSetTheirFieldsAndUnknownOnesNothing) {
    TempDir dir;
    LayoutParser p(dir.path());
    Control c;
    // Event attributes fill differently named fields: onclick fills onTap, onlong onHold,
    // onprogress onChange, onstart onDown and onstop onUp.
    p.parseControlAttribute(c, "onclick", "go");
    p.parseControlAttribute(c, "onlong", "hold");
    p.parseControlAttribute(c, "onprogress", "moved");
    p.parseControlAttribute(c, "onstart", "down");
    p.parseControlAttribute(c, "onstop", "up");
    // "1,5" reads as 15, with the comma dropped as in toInt.
    p.parseControlAttribute(c, "x", "1,5");
    p.parseControlAttribute(c, "nonsense", "1");
    p.parseControlAttribute(c, "Text", "upper-case names are not attributes");
    EXPECT_EQ(c.onTap.get().name.get(), "go");
    EXPECT_FALSE(c.onClick.has());
    EXPECT_EQ(c.onHold.get().name.get(), "hold");
    EXPECT_FALSE(c.onLong.has());
    EXPECT_EQ(c.onChange.get().name.get(), "moved");
    EXPECT_EQ(c.onDown.get().name.get(), "down");
    EXPECT_EQ(c.onUp.get().name.get(), "up");
    EXPECT_EQ(c.x.get(), 15);
    EXPECT_FALSE(c.text.has());

    Control expected;
    expected.onTap.set(p.toAction("go"));
    expected.onHold.set(p.toAction("hold"));
    expected.onChange.set(p.toAction("moved"));
    expected.onDown.set(p.toAction("down"));
    expected.onUp.set(p.toAction("up"));
    expected.x.set(15);
    // Equality of the whole record proves that the unknown and capitalised attribute names set
    // nothing.
    EXPECT_EQ(c, expected);   // nothing else was touched

    Layout l;
    p.parseLayoutAttribute(l, "config", "x");
    p.parseLayoutAttribute(l, "scroll", "vertical");   // no root yet: nothing to scroll
    p.parseLayoutAttribute(l, "ongravity", "tilt");
    p.parseLayoutAttribute(l, "darkcolor", "#000");
    // Neither config nor scroll creates a root control.
    EXPECT_FALSE(l.root.has());
    EXPECT_EQ(l.onGravity.get().name.get(), "tilt");
    EXPECT_EQ(l.darkColor.get(), "#000");
}

TEST(LayoutParser, RefusesAFileAsItsFolder) {
    TempDir dir;
    dir.write("file.txt", "x");
    // A path that names a regular file is refused at construction.
    EXPECT_THROW(LayoutParser(dir.file("file.txt")), Poco::InvalidArgumentException);
    // The stored folder always ends with a slash.
    EXPECT_EQ(LayoutParser(dir.path()).baseFolder(), dir.path() + "/");
}

TEST(LayoutParser, ImagesFromFilesOfTheRemoteFolderOnly) {
    TempDir dir;
    // Built with an explicit length because the contents hold a NUL byte, which would end a C
    // string.
    dir.write("icon.png", std::string("\x89PNG\0x", 6));
    Poco::File(dir.file("img")).createDirectory();
    dir.write("img/a.png", "nested");
    TempDir outside;
    outside.write("secret.png", "secret");
    LayoutParser p(dir.path());

    EXPECT_EQ(p.toImage("icon.png"), std::string("\x89PNG\0x", 6));
    EXPECT_EQ(p.toImage("img/a.png"), "nested");
    // A ".." that stays inside the folder is accepted.
    EXPECT_EQ(p.toImage("img/../icon.png").size(), 6u);
    // A file URI is accepted when its path lies inside the folder.
    EXPECT_EQ(p.toImage("file://" + dir.file("img/a.png")), "nested");
    EXPECT_EQ(p.toImage(""), "");
    EXPECT_EQ(p.toImage("%zz"), "%zz");   // no URI: the text's own bytes

    // Paths that leave the folder through "..", absolute paths and file URIs outside it, and an
    // ftp URI; each must throw InvalidAccessException with the fixed message.
    const std::vector<std::string> escapes{"../secret.png", "img/../../secret.png", outside.file("secret.png"),
                                           "file://" + outside.file("secret.png"), "/etc/passwd",
                                           "ftp://host/etc/passwd"};
    for (const std::string& escape : escapes) {
        try {
            p.toImage(escape);
            ADD_FAILURE() << "not refused: " << escape;
        } catch (const Poco::InvalidAccessException& e) {
            EXPECT_NE(e.displayText().find("image outside the remote folder"), std::string::npos) << e.displayText();
        }
    }
    // A missing file inside the folder gives a different exception from the escapes.
    EXPECT_THROW(p.toImage("missing.png"), Poco::FileNotFoundException);
}

// Serves /icon.png, a redirect to it, a missing file and answers larger than a small cap.
class ImageHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string& uri = request.getURI();
        if (uri == "/icon.png") {
            response.setContentType("image/png");
            response.sendBuffer("remote-icon", 11);
        } else if (uri == "/moved") {
            response.redirect("/icon.png");
        } else if (uri == "/big") {
            // 5000 bytes with a known length, over the 4096-byte limit set below.
            const std::string body(5000, 'x');
            response.sendBuffer(body.data(), body.size());
        } else if (uri == "/big-chunked") {
            // 10000 bytes sent chunked, so the size is not known from the headers.
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (int i = 0; i < 10; ++i) out << std::string(1000, 'y');
        } else {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.send() << "no";
        }
    }
};

class ImageHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // A new handler for every request; the server deletes each one when it is done.
        return new ImageHandler;
    }
};

TEST(LayoutParser, ImagesFetchedOverHttpWithinTheirLimits) {
    // Port 0 lets the system choose a free port, which is read back from socket.address() below.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    // The server takes ownership of the factory and the params.
    Poco::Net::HTTPServer server(new ImageHandlerFactory, socket, new Poco::Net::HTTPServerParams);
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(socket.address().port());

    TempDir dir;
    LayoutParser p(dir.path());
    LayoutParser::ImageLimits limits;
    // 4096 lies between the 11-byte icon and both large answers.
    limits.maxBytes = 4096;
    limits.timeout = Poco::Timespan(5, 0);
    p.setImageLimits(limits);

    EXPECT_EQ(p.toImage(base + "/icon.png"), "remote-icon");
    // The redirect is followed to the icon.
    EXPECT_EQ(p.toImage(base + "/moved"), "remote-icon");
    // A 404 answer throws instead of returning its body.
    EXPECT_THROW(p.toImage(base + "/missing"), Poco::Net::HTTPException);
    for (const char* path : {"/big", "/big-chunked"}) {
        try {
            p.toImage(base + path);
            ADD_FAILURE() << "no size limit for " << path;
        } catch (const Poco::DataException& e) {
            // Both the known-length answer and the chunked one must fail with the same size
            // message.
            EXPECT_NE(e.displayText().find("image larger than 4096 bytes"), std::string::npos) << e.displayText();
        }
    }
    server.stop();
}

TEST(XMLLayoutParser, ControlsIdsAndTexts) {
    TempDir dir;
    const Layout l = parseXml(R"(<layout orientation="upright" light="normal:#333; active:#555" scroll="both">
        <button text="A\tB" onclick="Kelvary.Basic Input.press,up"/>
        <label>Play</label>
        <button id="both" text="Attr">Data</button>
        <unknown><button id="hidden"/><grid><label/></grid></unknown>
        <slider weight="wrap" progress="abc" textalign="center" visibility="gone"/>
        <text weight="3">  line &amp; more  </text>
      </layout>)",
                              dir.path());
    // "upright" is no known orientation and gives 129.
    EXPECT_EQ(l.orientation.get(), 129);
    EXPECT_EQ(l.light.get().normal.get(), "#333");
    const Control& root = l.root.get();
    // The layout element itself becomes the root control, with type 20 and no id, and takes the
    // layout's scroll attribute, where "both" gives 3.
    EXPECT_EQ(root.type.get(), 20);
    EXPECT_FALSE(root.id.has());
    EXPECT_EQ(root.scroll.get(), 3);
    ASSERT_EQ(root.children.get().size(), 5u);

    const Control& button = child(l, {0});
    EXPECT_EQ(button.id.get(), "___0_button");
    EXPECT_EQ(button.type.get(), 3);
    // In the raw string the attribute holds a backslash and a t, which the XML parser's toText
    // turns into a tab.
    EXPECT_EQ(button.text.get(), "A\tB");
    EXPECT_EQ(button.onTap.get().target.get(), "Kelvary.Basic Input");
    EXPECT_EQ(button.onTap.get().name.get(), "press");
    EXPECT_FALSE(button.onClick.has());

    EXPECT_EQ(child(l, {1}).id.get(), "___1_label");
    EXPECT_EQ(child(l, {1}).text.get(), "Play");
    // An explicit id uses no counter value.
    EXPECT_EQ(child(l, {2}).id.get(), "both");
    EXPECT_EQ(child(l, {2}).text.get(), "Attr");   // the attribute wins over the element's text

    const Control& slider = child(l, {3});   // the unknown element and its controls are gone
    // Numbered 2 because the button is 0 and the label 1, while the button and grid inside the
    // unknown element took no number.
    EXPECT_EQ(slider.id.get(), "___2_slider");
    // Both "wrap" and "abc" give 0.
    EXPECT_EQ(slider.weight.get(), 0);
    EXPECT_EQ(slider.progress.get(), 0);
    EXPECT_EQ(slider.textAlign.get(), 17);
    EXPECT_EQ(slider.visibility.get(), 8);
    EXPECT_FALSE(slider.text.has());

    EXPECT_EQ(child(l, {4}).weight.get(), 3);
    EXPECT_EQ(child(l, {4}).text.get(), "  line & more  ");   // split at the entity, joined again
}

TEST(XMLLayoutParser, NestingAndTextOfTheMostRecentControl) {
    TempDir dir;
    const Layout l = parseXml("<layout><row><grid><button/></grid>after<label/></row><tabs><tab/></tabs></layout>",
                              dir.path());
    // row and tabs are the root's only two children.
    ASSERT_EQ(l.root.get().children.get().size(), 2u);
    EXPECT_EQ(child(l, {0}).id.get(), "___0_row");
    EXPECT_EQ(child(l, {0, 0}).id.get(), "___1_grid");
    EXPECT_EQ(child(l, {0, 0, 0}).id.get(), "___2_button");
    EXPECT_EQ(child(l, {0, 0, 0}).text.get(), "after");   // character data goes to the last opened control
    EXPECT_EQ(child(l, {0, 1}).id.get(), "___3_label");
    EXPECT_EQ(child(l, {1, 0}).type.get(), 20);
    // A control with no child elements leaves its children field absent.
    EXPECT_FALSE(child(l, {1, 0}).children.has());
}

TEST(XMLLayoutParser, TextEscapes) {
    TempDir dir;
    Layout layout;
    XMLLayoutParser p(layout, dir.path());
    // Collects the XMLLayoutParser log while it lives, so the warning below can be checked.
    LogCapture log("XMLLayoutParser");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"A\\tB", "A\tB"}, {"a\\\\b", "a\\b"}, {"1\\n2\\r", "1\n2\r"}, {"x\\qy", "xy"}, {"end\\", "end"},
                 {"plain", "plain"}};
    // Backslash-t, -n, -r and a doubled backslash are decoded; an unknown code drops both the
    // backslash and the letter and logs a line, and a lone trailing backslash is dropped.
    for (const auto& c : cases) EXPECT_EQ(p.toText(c.in), c.out) << c.in;
    EXPECT_TRUE(log.contains("unknown escape code: q"));
    EXPECT_EQ(p.LayoutParser::toText("A\\tB"), "A\\tB");   // the base keeps backslashes
}

TEST(XMLLayoutParser, WrongRootAndBrokenFiles) {
    TempDir dir;
    {
        // Scoped so that it captures this one parse only.
        LogCapture log("XMLLayoutParser");
        const Layout l = parseXml("<screen><button/></screen>", dir.path());
        // A wrong root element is logged and leaves the layout without a root, without throwing.
        EXPECT_FALSE(l.root.has());
        EXPECT_TRUE(log.contains("expecting <layout> tag"));
    }
    // An unclosed element and an empty text are XML errors, and they throw.
    EXPECT_THROW(parseXml("<layout><button></layout>", dir.path()), Poco::XML::SAXParseException);
    EXPECT_THROW(parseXml("", dir.path()), Poco::XML::SAXParseException);

    Layout layout;
    XMLLayoutParser p(layout, dir.path());
    // A missing file gives false instead of throwing.
    EXPECT_FALSE(p.parseFile(dir.file("absent.xml")));

    // An image that leaves the folder ends the parse.
    EXPECT_THROW(parseXml(R"(<layout><image image="../x.png"/></layout>)", dir.path()), Poco::InvalidAccessException);
}

TEST(XMLLayoutParser, ExternalEntitiesAreNotRead) {
    TempDir dir;
    dir.write("secret.txt", "secret-content");
    const std::string xml = "<!DOCTYPE layout [<!ENTITY x SYSTEM \"file://" + dir.file("secret.txt") +
                            "\">]><layout><label>A&x;B</label></layout>";
    Layout l;
    try {
        l = parseXml(xml, dir.path());
    } catch (const Poco::Exception&) {
        return;   // refusing the document is as good
    }
    // If the document is accepted, the label text must not contain the file's contents.
    EXPECT_EQ(l.root.get().children.get()[0].text.get().find("secret"), std::string::npos);
}

// A Lua state with the standard libraries and the value of one chunk on top.
class LuaTable {
public:
    // luaL_dostring leaves the chunk's return value on top of the stack for the parsers to read;
    // on error the message is there instead, and it is reported.
    explicit LuaTable(const std::string& chunk) : _L(luaL_newstate()) {
        luaL_openlibs(_L);
        if (luaL_dostring(_L, chunk.c_str()) != 0) ADD_FAILURE() << lua_tostring(_L, -1);
    }
    // Closing the state frees everything the chunk created.
    ~LuaTable() { lua_close(_L); }
    lua_State* state() const { return _L; }

private:
    lua_State* _L;
};

TEST(LuaLayoutParser, LayoutFromATable) {
    TempDir dir;
    LuaTable t(R"(return {
        orientation = "landscape", scroll = "vertical", onlaunch = "start",
        default = { type = "grid", { type = "button", text = "A", ontap = "press" }, 5, "text",
                    { type = "label", id = "status", weight = 2, checked = true } },
    })");
    LuaLayoutParser p(t.state(), dir.path());
    Layout l;
    const int top = lua_gettop(t.state());
    p.parseLayout(l);
    // parseLayout must leave the stack as deep as it found it.
    EXPECT_EQ(lua_gettop(t.state()), top);   // the table stays where it was

    // "landscape" gives 0, and the scroll value "vertical" gives 1.
    EXPECT_EQ(l.orientation.get(), 0);
    EXPECT_EQ(l.onLaunch.get().name.get(), "start");
    const Control& root = l.root.get();
    EXPECT_EQ(root.type.get(), 20);
    EXPECT_EQ(root.scroll.get(), 1);
    ASSERT_EQ(root.children.get().size(), 2u);   // 5 and "text" add no child
    const Control& button = root.children.get()[0];
    EXPECT_EQ(button.type.get(), 3);
    EXPECT_EQ(button.text.get(), "A");
    // Generated Lua ids use the kind "lua".
    EXPECT_EQ(button.id.get(), "___0_lua");
    EXPECT_EQ(button.onTap.get().name.get(), "press");
    const Control& label = root.children.get()[1];
    EXPECT_EQ(label.id.get(), "status");
    EXPECT_EQ(label.weight.get(), 2);
    EXPECT_TRUE(label.checked.get());
    // The root is numbered after its child, so its id is generated once its children are parsed.
    EXPECT_EQ(root.id.get(), "___1_lua");
}

TEST(LuaLayoutParser, ChildrenListsAndTextsWithoutEscapes) {
    TempDir dir;
    // In the Lua source "A\\tB" is a backslash followed by t; LuaLayoutParser keeps it as it is,
    // unlike the XML parser.
    LuaTable t(R"(return { type = "row", text = "A\\tB", { type = "label" },
                          children = { { type = "button" }, "skip", { type = "toggle" } } })");
    LuaLayoutParser p(t.state(), dir.path());
    Control c;
    p.parseControl(c);
    // "row" is type 21.
    EXPECT_EQ(c.type.get(), 21);
    EXPECT_EQ(c.text.get(), "A\\tB");
    ASSERT_TRUE(c.children.has());
    // Iteration order of hash keys is the table's: the numbered child either came before
    // "children" replaced the list, or after it was appended.
    std::vector<int> types;
    for (const auto& k : c.children.get()) types.push_back(k.type.get());
    // 3 and 15 are the button and the toggle, "skip" adds nothing, and 4 is the numbered label,
    // present only when it came after the list.
    EXPECT_TRUE(types == std::vector<int>({3, 15}) || types == std::vector<int>({3, 15, 4})) << types.size();

    LuaTable notATable("return 42");
    Layout l;
    // A chunk that returns a number leaves the layout default, and nothing is thrown.
    LuaLayoutParser(notATable.state(), dir.path()).parseLayout(l);
    EXPECT_EQ(l, Layout());
}

TEST(LuaLayoutParser, ATableThatContainsItselfIsRefused) {
    TempDir dir;
    // t[1] = t makes the table its own first child.
    LuaTable t("local t = { type = 'grid' }; t[1] = t; return t");
    LuaLayoutParser p(t.state(), dir.path());
    Control c;
    // The cycle is refused instead of being followed without end.
    EXPECT_THROW(p.parseControl(c), Poco::InvalidArgumentException);
}

} // namespace
} // namespace Quenlor
