// Input end to end: a client's actions run a remote whose script types and moves through the keyboard
// and mouse libraries, and a window on a real X server (Xvfb) receives it all.

#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Server/Agent.h"
#include "platform/SystemInput.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"
#include "support/XProbe.h"
#include "support/XvfbSession.h"

#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <functional>

namespace Quenlor::Test {
namespace {

// Each action reads its arguments from the packet's extras in order. The mouse actions convert
// them with tonumber because they arrive as strings. The "hold" action presses two keys and one
// button and then raises an error, so nothing in the script itself releases them.
const char* INPUT_SCRIPT = R"lua(
actions.type = function(text) libs.keyboard.text(text) end
actions.keys = function() libs.keyboard.press("a", "enter"); libs.keyboard.stroke("b", "ctrl") end
actions.moveto = function(x, y) libs.mouse.moveto(tonumber(x), tonumber(y)) end
actions.moveby = function(x, y) libs.mouse.moveby(tonumber(x), tonumber(y)) end
actions.buttons = function() libs.mouse.click("left", "right"); libs.mouse.vscroll(-1); libs.mouse.hscroll(1) end
actions.hold = function() libs.keyboard.down("lshift", "ctrl"); libs.mouse.down("left"); error("broken in the middle") end
)lua";

// Polls every 10 ms until the timeout, about 1000 tries for the 10000 ms default. It then checks
// once more, so a condition that turns true right at the deadline still passes.
bool eventually(const std::function<bool()>& f, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

class InputEndToEnd : public ::testing::Test {
protected:
    // A single Xvfb serves the whole suite. When it is not installed, xvfb stays null and SetUp
    // skips every test.
    static void SetUpTestSuite() {
        if (XvfbSession::installed()) xvfb = new XvfbSession();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }

    // The system input is bound to the Xvfb display before start, so the scripts type into that
    // display and not into the host's. The remote is registered after start, and the recorder
    // exists before the client sends anything.
    void SetUp() override {
        if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
        s = std::make_unique<RunningServer>("{}", false);
        s->server->setSystemInput(Platform::SystemInput::create(xvfb->display()));
        s->start();
        dir.write("Test.Input/remote.lua", INPUT_SCRIPT);
        RemotePtr r = makeRemote("Test.Input", "Input");
        r->meta.remote = dir.file("Test.Input/remote.lua");
        r->meta.settings = dir.file("Test.Input/settings.prop");
        r->factory = std::make_shared<LuaFactory>(r->meta.remote);
        s->server->registry().put(r);
        recorder = std::make_unique<XProbe::KeyRecorder>(xvfb->display());
        client = connect();
    }

    // The client goes first so its session ends while the server is still up. The server then goes
    // down, and the recorder is released last.
    void TearDown() override {
        client.reset();
        s.reset();
        recorder.reset();
    }

    std::unique_ptr<TestClient> connect() {
        auto c = std::make_unique<TestClient>(s->tcpPort);
        c->handshake("TestPhone");
        EXPECT_TRUE(c->authenticate(""));
        return c;
    }

    // Each extra becomes a KeyValue with only its value set, so scripts receive them as positional
    // arguments in the order given.
    void act(const std::string& name, std::vector<std::string> extras = {}) {
        Packet p;
        p.action.set(toByte(ActionCode::Run));
        p.source.set("TestPhone");
        p.id.set("Test.Input");
        Action& a = p.run.mutate();
        a.name.set(name);
        auto& values = a.extras.mutate().values.mutate();
        for (const auto& e : extras) {
            KeyValue kv;
            kv.value.set(e);
            values.push_back(kv);
        }
        client->sendPacket(p);
    }

    static XvfbSession* xvfb;
    TempDir dir;
    std::unique_ptr<RunningServer> s;
    std::unique_ptr<XProbe::KeyRecorder> recorder;
    std::unique_ptr<TestClient> client;
};

XvfbSession* InputEndToEnd::xvfb = nullptr;

TEST_F(InputEndToEnd, textFromAClientLandsOnceInOrder) {
    const std::string text = u8"Grüße, café! 東京 ☕ 😀👍 done";
    act("type", {text});
    std::size_t points = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
    // code points. For example, "ü" is two bytes and counts once, and "😀" is four bytes and counts
    // once.
    for (unsigned char c : text) points += (c & 0xC0) != 0x80;
    EXPECT_EQ(recorder->waitForTyped(points), text);
}

TEST_F(InputEndToEnd, keyNamesAndStrokesArriveInOrder) {
    act("keys");
    // press("a","enter") gives a full press and release for each key in turn. stroke("b","ctrl")
    // wraps b's press and release inside the ctrl press and release, which makes eight lines in
    // all.
    EXPECT_TRUE(eventually([&] { return recorder->lines().size() >= 8; }));
    EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"key press 61 61", "key release 61 61", "key press ff0d a",
                                                           "key release ff0d a", "key press ffe3 -", "key press 62 62",
                                                           "key release 62 62", "key release ffe3 -"}));
}

TEST_F(InputEndToEnd, pointerAndButtons) {
    act("moveto", {"321", "123"});
    EXPECT_TRUE(eventually([&] { return XProbe::pointer(xvfb->display()).x == 321; }));
    EXPECT_EQ(XProbe::pointer(xvfb->display()).y, 123);
    act("moveby", {"-21", "77"});
    // moveby is relative, so 321,123 moved by -21,77 becomes 300,200.
    EXPECT_TRUE(eventually([&] { return XProbe::pointer(xvfb->display()).x == 300; }));
    EXPECT_EQ(XProbe::pointer(xvfb->display()).y, 200);
    act("buttons");
    // The expected lines follow the script's call order: left is 1, right is 3, vscroll(-1) is 5
    // and hscroll(1) is 7.
    EXPECT_TRUE(eventually([&] { return recorder->lines().size() >= 8; }));
    EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"button press 1", "button release 1", "button press 3",
                                                           "button release 3", "button press 5", "button release 5",
                                                           "button press 7", "button release 7"}));
}

TEST_F(InputEndToEnd, nothingStaysHeldAfterAFailingScript) {
    const std::string display = xvfb->display();
    act("hold");
    // Two keys (lshift, ctrl) and one button (left) stay held after the script's error ends the
    // action.
    EXPECT_TRUE(eventually([&] { return XProbe::heldKeys(display) == 2 && XProbe::heldButtons(display) == 1; }));
    // the client goes: its instance stops and lets go of what its script held
    client.reset();
    EXPECT_TRUE(eventually([&] { return XProbe::heldKeys(display) == 0 && XProbe::heldButtons(display) == 0; }));

    // and when the server stops while a script holds keys
    client = connect();
    act("hold");
    EXPECT_TRUE(eventually([&] { return XProbe::heldKeys(display) == 2; }));
    s->stop();
    // No polling here: once stop() returns, the held input must already be released.
    EXPECT_EQ(XProbe::heldKeys(display), 0);
    EXPECT_EQ(XProbe::heldButtons(display), 0);
}

TEST_F(InputEndToEnd, statusNamesTheInputMode) {
    Json::Value report;
    s->server->status(report);
    EXPECT_TRUE(report["input"]["available"].asBool());
    EXPECT_EQ(report["input"]["mode"].asString(), "Legacy (HID unavailable)");
}

} // namespace
} // namespace Quenlor::Test
