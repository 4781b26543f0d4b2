// The main road end to end: a client loads a remote over TCP, runs its actions, and receives the
// updates and client actions its Lua script pushes.

#include "Protocol/Codes.h"
#include "Remotes/Loader.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Server/Agent.h"
#include "Server/Manager.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"

#include <Poco/File.h>

#include <algorithm>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <functional>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// Lua script shared by Test.Media and Test.Shared. Its actions cover several scripting paths:
// writes through the layout proxy, the four libs.server.update call forms, typed extras, a
// deliberate error, device client actions, settings, and timers. The events handlers print their
// arguments, so tests can check them through the captured "Output" log, where each line is
// prefixed "Lua: ".
const char* MEDIA_SCRIPT = R"lua(
actions.setlabel = function(text) layout.label.text = text end
actions.setprogress = function(v) layout.volume.progress = v end
actions.update1 = function() libs.server.update({id = "label", text = "one"}, {id = "volume", progress = "1"}) end
actions.update2 = function() libs.server.update("Test.Media", {id = "label", text = "two"}) end
actions.update3 = function() libs.server.update("volume", "progress", 50) end
actions.update4 = function() libs.server.update("Test.Media", "label", "text", "four") end
actions.extras = function(a, b, c, d)
  print(type(a) .. ":" .. tostring(a) .. "|" .. type(b) .. ":" .. tostring(b) .. "|" ..
        type(c) .. ":" .. tostring(c) .. "|" .. type(d) .. ":" .. tostring(d))
end
actions.fail = function() error("broken on purpose") end
actions.vibrate = function() libs.device.vibrate() end
actions.toast = function(text) libs.device.toast(text) end
actions.remember = function(v) settings.volume = v end
actions.recall = function() layout.label.text = "volume " .. settings.volume end
actions.later = function() libs.timer.timeout(function() layout.label.text = "timeout" end, 10) end
actions.every = function()
  local n = 0
  local id
  id = libs.timer.interval(function()
    n = n + 1
    layout.label.text = "tick " .. n
    if n == 3 then libs.timer.cancel(id) end
  end, 20)
end
actions.at = function(when) libs.timer.schedule(function() layout.label.text = "scheduled" end, when) end
events.action = function(name, extras) print("event:" .. name .. ":" .. #extras) end
events.postaction = function(name) print("post:" .. name) end
)lua";

// The preaction returns true only for "open". For "shut" it returns nothing, so that action is
// stopped before it runs, and its "shut ran" line never appears.
const char* GATE_SCRIPT = R"lua(
events.preaction = function(name) print("pre:" .. name) if name == "open" then return true end end
actions.open = function() print("opened") end
actions.shut = function() print("shut ran") end
)lua";

// Each test gets a fresh temp folder, an in-process server and one authenticated TCP client. SetUp
// registers three scripted remotes before connecting, so a Load for any of them finds the remote
// in the registry.
struct ExecutionFixture : ::testing::Test {
    // Holds each remote's remote.lua and settings.prop, under a subfolder named by the remote id.
    TempDir dir;
    RunningServer s;
    // The default phone connection; tests reset it to close the socket and end its session.
    std::unique_ptr<TestClient> client;

    // Writes the script to <id>/remote.lua and points the remote's script and settings paths into
    // the temp folder. It attaches a LuaFactory that reads that file and gives the remote a
    // two-control layout, label then volume, which the scripts address by id. With single false
    // each client gets a private instance; with single true all clients share one.
    RemotePtr scripted(const std::string& id, const char* script, bool single = false) {
        dir.write(id + "/remote.lua", script);
        RemotePtr r = makeRemote(id, id);
        // privateInstances is the inverse of single, so the default call makes private instances.
        r->meta.privateInstances = !single;
        r->meta.remote = dir.file(id + "/remote.lua");
        r->meta.settings = dir.file(id + "/settings.prop");
        r->factory = std::make_shared<LuaFactory>(r->meta.remote);
        Control label, volume;
        label.id.set("label");
        label.type.set(4);
        volume.id.set("volume");
        volume.type.set(7);
        // The control ids "label" and "volume" are the names the scripts use as layout.label and
        // layout.volume, and the ids the update tests expect.
        r->layout.root.mutate().children.set({label, volume});
        // Registration is what makes the remote loadable; Load for an id not put here gets no
        // answer.
        s.server->registry().put(r);
        return r;
    }

    void SetUp() override {
        scripted("Test.Media", MEDIA_SCRIPT);
        scripted("Test.Gate", GATE_SCRIPT);
        scripted("Test.Shared", MEDIA_SCRIPT, true);
        client = connect();
    }

    // Handshakes with the given source name, then authenticates with an empty password.
    // EXPECT_TRUE is used because gtest's ASSERT macros only work in functions returning void.
    std::unique_ptr<TestClient> connect(const std::string& source = "TestPhone") {
        auto c = std::make_unique<TestClient>(s.tcpPort);
        c->handshake(source);
        EXPECT_TRUE(c->authenticate(""));
        return c;
    }

    // Every request claims the source "TestPhone", including those sent by the second "Tablet"
    // client.
    static Packet request(ActionCode code, const std::string& id) {
        Packet p;
        p.action.set(toByte(code));
        p.source.set("TestPhone");
        p.id.set(id);
        return p;
    }

    // Builds a Run packet for action name on remote id. Each extra becomes a KeyValue with only
    // its value set, in the given order. The target field is set only when target is non-empty, so
    // by default it stays absent.
    static Packet run(const std::string& id, const std::string& name, std::vector<std::string> extras = {},
                      const std::string& target = std::string()) {
        Packet p = request(ActionCode::Run, id);
        Action& a = p.run.mutate();
        a.name.set(name);
        if (!target.empty()) a.target.set(target);
        // Extras are created only when there are some, so an empty list leaves the extras field
        // unset rather than empty.
        if (!extras.empty()) {
            auto& values = a.extras.mutate().values.mutate();
            for (const auto& e : extras) {
                KeyValue kv;
                kv.value.set(e);
                values.push_back(kv);
            }
        }
        return p;
    }

    // The next update (Action 5 pushed by the server), skipping other packets.
    static std::optional<Packet> nextUpdate(TestClient& c, int timeoutMs = 5000) {
        // Drops every packet that is not a State packet carrying a layout, such as Load answers or
        // client actions. A receive that times out ends the loop with nullopt, so a short timeout
        // lets a test assert that no update came.
        for (;;) {
            auto e = c.receive(timeoutMs);
            if (!e) return std::nullopt;
            if (e->packet.action.get() == toByte(ActionCode::State) && e->packet.layout.has()) return e->packet;
        }
    }

    static std::string text(const Packet& update, std::size_t i = 0) {
        const auto& controls = update.layout.get().controls.get();
        return i < controls.size() ? controls[i].text.get() : std::string("<none>");
    }
};

// Polls f every 10 ms until the timeout, then calls it once more. A condition that turns true
// right at the deadline still counts; with the default 5000 ms that is up to 501 calls.
bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

} // namespace

// A Load is answered at once, with response Load and the layout whose hash matches the registry's.
// Creating the instance happens later, hence the polling on instanceCount.
TEST_F(ExecutionFixture, LoadIsAnsweredAtOnceAndQueuesTheInstance) {
    auto answer = client->request(request(ActionCode::Load, "Test.Media"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->response.get(), toByte(ActionCode::Load));
    ASSERT_TRUE(answer->layout.has());
    const int32_t hash = answer->layout.get().hash.get();
    EXPECT_EQ(hash, s.server->registry().layoutHash("Test.Media"));

    Packet current = request(ActionCode::Load, "Test.Gate");
    // A Load that already carries the current layout hash is answered without a layout.
    current.layout.mutate().hash.set(s.server->registry().layoutHash("Test.Gate"));
    auto same = client->request(current);
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->layout.has());
    // Two private remotes loaded by one client make two instances.
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 2; }));

    // Unknown remote: no answer, nothing queued.
    EXPECT_FALSE(client->request(request(ActionCode::Load, "Test.Nope"), 0, 300));
    // Missing ID: no answer.
    Packet noId = request(ActionCode::Load, "");
    // clear removes the id field altogether, which differs from the empty id set just above.
    noId.id.clear();
    EXPECT_FALSE(client->request(noId, 0, 300));
    // Still two: neither the unknown remote nor the id-less Load queued an instance.
    EXPECT_EQ(s.server->agent().instanceCount(), 2u);
}

// Neither code needs a prior Load here; both are answered with action and response State, echoing
// the remote id.
TEST_F(ExecutionFixture, UnloadAndStateAnswerWithTheStateCodes) {
    for (ActionCode code : {ActionCode::Unload, ActionCode::State}) {
        client->sendPacket(request(code, "Test.Media"));
        auto a = client->receive();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->packet.action.get(), toByte(ActionCode::State));
        EXPECT_EQ(a->packet.response.get(), toByte(ActionCode::State));
        EXPECT_EQ(a->packet.id.get(), "Test.Media");
    }
}

// Each case runs one action and waits for its update, which must hold only the one changed
// control. setlabel and setprogress go through the layout proxy; update2 to update4 use the other
// libs.server.update forms. setprogress's extra "42" arrives as a number, so progress reads 42.
TEST_F(ExecutionFixture, ActionsPushUpdatesThroughTheLayoutProxyAndEveryUpdateForm) {
    struct Case {
        const char* action;
        std::vector<std::string> extras;
        std::string id;
        std::function<void(const Control&)> check;
    } cases[] = {
        {"setlabel", {"Hello"}, "label", [](const Control& c) { EXPECT_EQ(c.text.get(), "Hello"); }},
        {"setprogress", {"42"}, "volume", [](const Control& c) { EXPECT_EQ(c.progress.get(), 42); }},
        {"update2", {}, "label", [](const Control& c) { EXPECT_EQ(c.text.get(), "two"); }},
        {"update3", {}, "volume", [](const Control& c) { EXPECT_EQ(c.progress.get(), 50); }},
        {"update4", {}, "label", [](const Control& c) { EXPECT_EQ(c.text.get(), "four"); }},
    };
    // Cases run strictly one after another, each waiting for its own update, so an update cannot
    // be matched to the wrong case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        client->sendPacket(run("Test.Media", c.action, c.extras));
        auto update = nextUpdate(*client);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->id.get(), "Test.Media");
        EXPECT_EQ(update->response.get(), toByte(ActionCode::State));
        ASSERT_EQ(update->layout.get().controls.get().size(), 1u);
        const Control& control = update->layout.get().controls.get()[0];
        EXPECT_EQ(control.id.get(), c.id);
        c.check(control);
    }
    // The table form reads its controls from the last argument to the first.
    client->sendPacket(run("Test.Media", "update1"));
    auto update = nextUpdate(*client);
    ASSERT_TRUE(update);
    ASSERT_EQ(update->layout.get().controls.get().size(), 2u);
    EXPECT_EQ(update->layout.get().controls.get()[0].id.get(), "volume");
    EXPECT_EQ(update->layout.get().controls.get()[1].text.get(), "one");
}

// Extras arrive as strings on the wire. The expected line shows "1" and "true" reaching Lua as a
// number and a boolean, while "1.50" stays a string. The unused fourth argument position is
// filled, so no nil appears.
TEST_F(ExecutionFixture, ExtrasArriveTyped) {
    LogCapture output("Output");
    client->sendPacket(run("Test.Media", "extras", {"1", "x", "true", "1.50"}));
    // On failure, every captured output line is printed to show what the script did print.
    EXPECT_TRUE(eventually([&] { return output.contains("Lua: number:1|string:x|boolean:true|string:1.50"); }))
        << ::testing::PrintToString(output.texts());
}

// Three runs are queued back to back: an unknown action, one that raises an error, and setlabel.
// The setlabel update arriving proves neither earlier run stopped the instance. The action event
// still fires for the unknown name, with an extras count of 2.
TEST_F(ExecutionFixture, ScriptEventsAroundActionsAndFailuresThatDoNotStopTheNext) {
    LogCapture output("Output");
    LogCapture instance("LuaInstance");
    client->sendPacket(run("Test.Media", "nosuch", {"a", "b"}));
    client->sendPacket(run("Test.Media", "fail"));
    client->sendPacket(run("Test.Media", "setlabel", {"after"}));
    auto update = nextUpdate(*client);
    ASSERT_TRUE(update);
    EXPECT_EQ(text(*update), "after");
    EXPECT_TRUE(output.contains("Lua: event:nosuch:2"));
    EXPECT_TRUE(output.contains("Lua: post:nosuch"));
    EXPECT_TRUE(output.contains("Lua: post:fail"));   // a failed action still counts as handled
    // Only the prefix up to "error: " is checked, since the rest is Lua's own message.
    EXPECT_TRUE(instance.contains("could not run action:\n   target: \n   name: fail\n   error: "));

    // A preaction that returns nothing stops the action; true lets it run.
    client->sendPacket(run("Test.Gate", "shut"));
    client->sendPacket(run("Test.Gate", "open"));
    EXPECT_TRUE(eventually([&] { return output.contains("Lua: opened"); }));
    EXPECT_TRUE(output.contains("Lua: pre:shut"));
    EXPECT_FALSE(output.contains("Lua: shut ran"));
}

// Device calls from the script (vibrate, toast) and an @switch sent straight to the @remotes
// target all come back as Run packets. Each packet's id and run target equal the target, its
// extras carry the values, and it has one control whose onAction names the action.
TEST_F(ExecutionFixture, ClientActionsComeBackAsAction7) {
    LogCapture output("Output");
    struct Case {
        Packet request;
        std::string name, target;
        std::vector<std::string> values;
    } cases[] = {
        {run("Test.Media", "vibrate"), "@vibrate", "@utility", {}},
        {run("Test.Media", "toast", {"Hi there"}), "@toast", "@utility", {"Hi there"}},
        {run("Test.Media", "@switch", {"Other.Remote"}, "@remotes"), "@switch", "@remotes", {"Other.Remote"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->sendPacket(c.request);
        std::optional<Envelope> e;
        // Skips any non-Run packets that arrive first.
        do {
            e = client->receive();
        } while (e && e->packet.action.get() != toByte(ActionCode::Run));
        ASSERT_TRUE(e);
        const Packet& p = e->packet;
        EXPECT_EQ(p.response.get(), toByte(ActionCode::Run));
        EXPECT_EQ(p.id.get(), c.target);
        EXPECT_EQ(p.run.get().name.get(), c.name);
        EXPECT_EQ(p.run.get().target.get(), c.target);
        std::vector<std::string> values;
        for (const auto& kv : p.run.get().extras.get().values.get()) values.push_back(kv.value.get());
        EXPECT_EQ(values, c.values);
        ASSERT_EQ(p.layout.get().controls.get().size(), 1u);
        EXPECT_EQ(p.layout.get().controls.get()[0].type.get(), 8);
        EXPECT_EQ(p.layout.get().controls.get()[0].onAction.get().name.get(), c.name);
    }
    // The echoed "@" action never reached the script.
    EXPECT_FALSE(output.contains("event:@switch"));
}

// Both clients load the shared remote and the private Media remote. That makes three instances:
// one shared, plus one Media instance per client.
TEST_F(ExecutionFixture, SharedRemotesUpdateEveryClientPrivateOnesOnlyTheirOwn) {
    auto other = connect("Tablet");
    for (TestClient* c : {client.get(), other.get()}) {
        ASSERT_TRUE(c->request(request(ActionCode::Load, "Test.Shared")));
        ASSERT_TRUE(c->request(request(ActionCode::Load, "Test.Media")));
    }
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 3; }));

    // A run on the shared instance pushes its update to every client that loaded it.
    client->sendPacket(run("Test.Shared", "setlabel", {"for all"}));
    for (TestClient* c : {client.get(), other.get()}) {
        auto update = nextUpdate(*c);
        ASSERT_TRUE(update);
        EXPECT_EQ(text(*update), "for all");
    }
    other->sendPacket(run("Test.Media", "setlabel", {"mine"}));
    auto mine = nextUpdate(*other);
    ASSERT_TRUE(mine);
    EXPECT_EQ(text(*mine), "mine");
    // The other client's private run reaches no one else; 300 ms is the window for a stray update.
    EXPECT_FALSE(nextUpdate(*client, 300));

    // One client leaves: the shared instance goes on serving the other.
    client.reset();
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 2; }));
    other->sendPacket(run("Test.Shared", "setlabel", {"still here"}));
    auto still = nextUpdate(*other);
    ASSERT_TRUE(still);
    EXPECT_EQ(text(*still), "still here");
}

// Assigning settings.volume writes settings.prop as "volume: 7\n". The file is then overwritten
// with 9, and recall must show 9, proving the value is read from the file and not held in memory.
TEST_F(ExecutionFixture, SettingsPersistToSettingsProp) {
    client->sendPacket(run("Test.Media", "remember", {"7"}));
    // On failure, the file's current content is printed.
    EXPECT_TRUE(eventually([&] { return dir.read("Test.Media/settings.prop") == "volume: 7\n"; })) << dir.read("Test.Media/settings.prop");
    // An edit made outside the server is seen by the next read.
    dir.write("Test.Media/settings.prop", "volume: 9\n");
    client->sendPacket(run("Test.Media", "recall"));
    auto update = nextUpdate(*client);
    ASSERT_TRUE(update);
    EXPECT_EQ(text(*update), "volume 9");
}

// timeout fires once after 10 ms. The interval fires every 20 ms and cancels itself on its third
// tick. schedule with a time in the past runs immediately.
TEST_F(ExecutionFixture, TimersRunOnTheInstance) {
    client->sendPacket(run("Test.Media", "later"));
    auto update = nextUpdate(*client);
    ASSERT_TRUE(update);
    EXPECT_EQ(text(*update), "timeout");

    client->sendPacket(run("Test.Media", "every"));
    for (const char* expected : {"tick 1", "tick 2", "tick 3"}) {
        auto tick = nextUpdate(*client);
        ASSERT_TRUE(tick);
        EXPECT_EQ(text(*tick), expected);
    }
    // 200 ms is ten intervals, so any further tick would show.
    EXPECT_FALSE(nextUpdate(*client, 200));   // cancelled after the third

    client->sendPacket(run("Test.Media", "at", {"2015-08-12T14:42:10+02:00"}));   // in the past: at once
    auto scheduled = nextUpdate(*client);
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(text(*scheduled), "scheduled");
}

// One Load makes one instance; disconnecting ends it. The status report then lists no instances
// and carries the fixed version, OS and running fields.
TEST_F(ExecutionFixture, DisconnectEndsTheSessionsInstances) {
    ASSERT_TRUE(client->request(request(ActionCode::Load, "Test.Media")));
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 1; }));
    client.reset();
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 0; }));
    Json::Value report;
    s.server->status(report);
    EXPECT_EQ(report["instances"].size(), 0u);
    EXPECT_EQ(report["version"].asString(), "3.3.0.876");
    EXPECT_EQ(report["version-code"].asInt(), 35);
    EXPECT_EQ(report["os"].asString(), "linux");
    EXPECT_TRUE(report["running"].asBool());
    EXPECT_TRUE(report.isMember("connections"));
    EXPECT_TRUE(report.isMember("input"));
}

// The remote is loaded from a custom folder by the loader, and the server is started explicitly
// only after loadAll succeeds. Changes in that folder are then watched: saving the script stops
// the instance and reloads the remote exactly once.
TEST(Reload, SavingAScriptStopsEveryInstanceAndReloadsItsRemote) {
    TempDir dir;
    dir.write("custom/Test.Live/meta.prop", "meta.name = Live\nmeta.author = Tests\nmeta.id = Test.Live\n");
    dir.write("custom/Test.Live/remote.lua", "actions.hello = function() layout.label.text = 'v1' end\n");
    dir.write("custom/Test.Live/layout.xml", "<layout><label id=\"label\" text=\"start\"/></layout>\n");
    // The JSON config points loader.custom at the temp folder's custom/ subfolder.
    RunningServer s("{\"loader\":{\"custom\":\"" + dir.file("custom/") + "\"}}", false);
    LoaderOutput silent;
    s.server->loader().loadAll(silent);
    // Shows the first loader error, if any, when the count is wrong.
    ASSERT_EQ(silent.loadedCount, 1) << (silent.errors.empty() ? "" : silent.errors[0].message);
    s.start();

    TestClient client(s.tcpPort);
    client.handshake();
    ASSERT_TRUE(client.authenticate(""));
    Packet load;
    load.action.set(toByte(ActionCode::Load));
    load.source.set("TestPhone");
    load.id.set("Test.Live");
    ASSERT_TRUE(client.request(load));
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 1; }));

    // A file that is not part of a remote changes nothing; an editor's save after it (a new file renamed
    // over the script) reloads the remote once: changes are handled in order, so when the save's reload
    // is done the first change had its turn and caused none.
    Quenlor::Test::LogCapture loads("Loader");
    dir.write("custom/Test.Live/readme.txt", "notes");
    // An editor-style save: write a new file next to the script, then rename it over remote.lua.
    dir.write("custom/Test.Live/remote.lua.tmp", "actions.hello = function() layout.label.text = 'v2' end\n");
    Poco::File(dir.file("custom/Test.Live/remote.lua.tmp")).renameTo(dir.file("custom/Test.Live/remote.lua"));
    // The save stops every instance of the remote: the count drops from 1 to 0.
    EXPECT_TRUE(eventually([&] { return s.server->agent().instanceCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return loads.contains("loading remote:"); }));
    const auto texts = loads.texts();
    // Counts the loader log lines containing "loading remote:"; the readme change must not add
    // one.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("loading remote:") != std::string::npos; }),
              1)
        << "only the script's change reloads the remote";

    // The next action loads the new script.
    Packet hello = load;
    hello.action.set(toByte(ActionCode::Run));
    hello.run.mutate().name.set("hello");
    // Up to 20 tries, each waiting up to 1 s for an update. The test returns, and passes, on the
    // first update whose first control reads "v2".
    for (int attempt = 0; attempt < 20; ++attempt) {
        client.sendPacket(hello);
        auto e = client.receive(1000);
        while (e && !(e->packet.action.get() == toByte(ActionCode::State) && e->packet.layout.has())) e = client.receive(1000);
        ASSERT_TRUE(e);
        if (e->packet.layout.get().controls.get()[0].text.get() == "v2") return;
        Poco::Thread::sleep(100);   // the reload may still be running
    }
    FAIL() << "the reloaded script never ran";
}
