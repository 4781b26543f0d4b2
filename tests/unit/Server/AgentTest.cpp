// The agent's tables and routing, with recording instances and a recording packet sink.

#include "Config/EngineConfig2.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/EventLoop.h"
#include "Scripting/Factory.h"
#include "Server/Agent.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace Quenlor;
using Quenlor::Test::LogCapture;

namespace {

// Every instance call, as "<remote>:<operation>[:<action>]@<instance number>".
struct Journal {
    // Every accessor locks this, because the test thread polls the journal while instance calls
    // arrive asynchronously.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& c) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.empty() ? std::string() : calls.back();
    }
    // Returns the calls so far and empties the journal, so a later check sees only calls made
    // after it; tests wait on size() or last() before taking.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        auto out = calls;
        calls.clear();
        return out;
    }
};

// Journals each call under its instance name, such as "r.media#1:run:play". An action named "boom"
// throws before anything is journaled, so a failed run leaves no entry and tests can check that
// later actions still run.
class RecordingInstance : public Instance {
public:
    RecordingInstance(Journal& j, std::string name) : _j(j), _name(std::move(name)) {}
    void create(const AgentTarget&) override { _j.add(_name + ":create"); }
    void focus(const AgentTarget&) override { _j.add(_name + ":focus"); }
    void blur(const AgentTarget&) override { _j.add(_name + ":blur"); }
    void destroy(const AgentTarget&) override { _j.add(_name + ":destroy"); }
    void run(const AgentTarget&, const Action& a) override {
        if (a.name.get() == "boom") throw Poco::RuntimeException("boom");
        _j.add(_name + ":run:" + a.name.get());
    }
    void fire(const AgentTarget&, const std::shared_ptr<Callback>&, const std::shared_ptr<CallbackArgs>&) override { _j.add(_name + ":fire"); }
    void cancel(const AgentTarget&, const std::shared_ptr<Callback>&) override { _j.add(_name + ":cancel"); }

private:
    Journal& _j;
    std::string _name;
};

// add() gives each remote its own factory, so the counter numbers the instances of one remote: its
// first instance is "<remote>#1", its second "<remote>#2", and so on.
class RecordingFactory : public Factory {
public:
    explicit RecordingFactory(Journal& j) : _j(j) {}
    std::shared_ptr<Instance> createInstance(ScriptHost&, const Poco::UUID&, const std::string& remoteId) override {
        return std::make_shared<RecordingInstance>(_j, remoteId + "#" + std::to_string(++_count));
    }

private:
    Journal& _j;
    int _count = 0;
};

// Each test gets a fresh server with default config; its agent is started before the test and
// stopped after it, and a and b are two random session ids.
struct AgentFixture : ::testing::Test {
    EngineConfig2 config;
    Server server{nullptr, config};
    Journal journal;
    // A reference into server, valid because server is declared earlier and so is constructed
    // first.
    Agent& agent = server.agent();
    ConnectionId a = Poco::UUIDGenerator::defaultGenerator().createOne();
    ConnectionId b = Poco::UUIDGenerator::defaultGenerator().createOne();

    // single=true turns off privateInstances (one shared instance) and automatic=true turns off
    // manualStart, so add("r.x", true) gives an enabled, shared, manually started remote.
    void add(const std::string& id, bool single = false, bool automatic = false, bool enabled = true) {
        auto r = std::make_shared<Remote>();
        r->id = id;
        r->meta.id = id;
        r->meta.enabled = enabled;
        r->meta.privateInstances = !single;
        r->meta.manualStart = !automatic;
        r->factory = std::make_shared<RecordingFactory>(journal);
        server.registry().put(r);
    }
    void SetUp() override { agent.start(); }
    void TearDown() override { agent.stop(); }
};

// An empty target leaves Action::target unset instead of setting it to an empty string.
Action action(const std::string& name, const std::string& target = std::string()) {
    Action a;
    a.name.set(name);
    if (!target.empty()) a.target.set(target);
    return a;
}

// Polls up to 500 times, 5 ms apart (about 2.5 s), then checks once more so a condition that
// becomes true at the very end still passes.
bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        Poco::Thread::sleep(5);
    }
    return f();
}

} // namespace

TEST_F(AgentFixture, PrivateRemotesGetOneInstancePerSessionSharedOnesOne) {
    add("r.private");
    add("r.single", true);
    for (const auto& s : {a, b}) {
        agent.load({s, "r.private", ""});
        agent.load({s, "r.single", ""});
        agent.load({s, "r.single", ""});   // already loaded: nothing more
    }
    // Two private instances (one per session) plus one shared instance make 3; the count is
    // already right right after load, before any create is journaled.
    EXPECT_EQ(agent.instanceCount(), 3u);
    EXPECT_TRUE(eventually([&] { return journal.size() >= 3; }));
    auto calls = journal.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "r.single#1:create"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "r.private#1:create"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "r.private#2:create"), 1);

    Json::Value report;
    agent.describeInstances(report);
    int priv = 0, shared = 0;
    // Each report entry is tallied by its type, and any type other than "Shared" counts as
    // private.
    for (const auto& i : report["instances"]) (i["type"].asString() == "Shared" ? shared : priv)++;
    EXPECT_EQ(priv, 4);     // a shared instance is listed once per session that loaded it
    EXPECT_EQ(shared, 1);
}

TEST_F(AgentFixture, UnknownDisabledAndEndedSessionsCreateNothing) {
    add("r.off", false, false, false);
    LogCapture log("Agent");
    agent.load({a, "r.none", ""});
    agent.load({a, "r.off", ""});
    EXPECT_TRUE(log.contains("could not find remote: r.none"));
    EXPECT_TRUE(log.contains("remote is disabled: r.off"));
    add("r.late");
    // The client went away while its load was still queued: the late load leaves nothing behind.
    agent.stopSession({b, "", ""});
    agent.load({b, "r.late", ""});
    agent.action({b, "r.late", ""}, action("play"));
    // Neither the unknown, the disabled nor the late remote left an instance behind.
    EXPECT_EQ(agent.instanceCount(), 0u);
}

TEST_F(AgentFixture, ActionsLoadAndFocusFirstAndRunInOrderPastAFailure) {
    add("r.media");
    add("r.other");
    // The failing "boom" is not journaled, but it still triggers create and focus first, and the
    // three actions after it run in order.
    agent.action({a, "r.media", ""}, action("boom"));
    agent.action({a, "r.media", ""}, action("play"));
    agent.action({a, "r.media", ""}, action("next", "."));          // "." is the target's own remote
    agent.action({a, "r.media", ""}, action("stop", "r.other"));    // Target names another remote
    // 7 entries: create and focus for each of the two remotes, plus three runs.
    EXPECT_TRUE(eventually([&] { return journal.size() >= 7; }));
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"r.media#1:create", "r.media#1:focus", "r.media#1:run:play",
                                                        "r.media#1:run:next", "r.other#1:create", "r.other#1:focus",
                                                        "r.other#1:run:stop"}));
}

TEST_F(AgentFixture, ClientActionsNeverReachAnInstance) {
    add("r.media");
    agent.action({a, "r.media", ""}, action("@toast", "@utility"));
    agent.action({a, "r.media", ""}, action("@vibrate"));
    // The "@" actions create no instance.
    EXPECT_EQ(agent.instanceCount(), 0u);
    // A plain action after them runs in queue order: once it ran, the client actions had their turn.
    agent.action({a, "r.media", ""}, action("play"));
    EXPECT_TRUE(eventually([&] { return journal.size() >= 3; }));
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"r.media#1:create", "r.media#1:focus", "r.media#1:run:play"}));
}

TEST_F(AgentFixture, SharedInstanceLivesUntilItsLastSessionEnds) {
    add("r.single", true);
    agent.load({a, "r.single", ""});
    agent.load({b, "r.single", ""});
    // Both sessions share one instance, so only one create is journaled.
    EXPECT_TRUE(eventually([&] { return journal.size() == 1; }));
    journal.take();
    // The instance survives because session b still holds it.
    agent.stopSession({a, "", ""});
    EXPECT_EQ(agent.instanceCount(), 1u);
    agent.action({b, "r.single", ""}, action("play"));
    EXPECT_TRUE(eventually([&] { return journal.size() == 1; }));
    EXPECT_EQ(journal.take(), std::vector<std::string>{"r.single#1:run:play"});
    agent.stopSession({b, "", ""});
    EXPECT_EQ(agent.instanceCount(), 0u);
    // blur and destroy are read without polling, so ending the last session runs them before
    // stopSession returns.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"r.single#1:blur", "r.single#1:destroy"}));
}

TEST_F(AgentFixture, StopRemoteAndStopAllEndEveryInstanceAndNewLoadsWork) {
    add("r.a");
    add("r.b", true);
    agent.load({a, "r.a", ""});
    agent.load({b, "r.a", ""});
    agent.load({a, "r.b", ""});
    agent.load({b, "r.b", ""});
    // r.a had one private instance per session, so stopping it leaves only the shared r.b.
    agent.stopRemote("r.a");
    EXPECT_EQ(agent.instanceCount(), 1u);
    agent.stopRemote("r.b");
    EXPECT_EQ(agent.instanceCount(), 0u);
    auto calls = journal.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "r.b#1:destroy"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "r.a#2:destroy"), 1);

    agent.load({a, "r.a", ""});
    agent.stopAll();
    EXPECT_EQ(agent.instanceCount(), 0u);
    agent.load({a, "r.a", ""});
    // The loads after stopRemote and stopAll create r.a#3 and then r.a#4, so the factory's counter
    // keeps rising across stops.
    EXPECT_TRUE(eventually([&] { return journal.last() == "r.a#4:create"; }));
}

TEST_F(AgentFixture, AutomaticRemotesStartUnderTheEmptySession) {
    // Stopped first so the remotes added below exist when start launches the automatic ones.
    agent.stop();
    add("r.auto", false, true);
    add("r.auto.off", false, true, false);
    agent.start();
    // Only the enabled automatic remote starts; the disabled one is skipped.
    EXPECT_EQ(agent.instanceCount(), 1u);
    Json::Value report;
    agent.describeInstances(report);
    ASSERT_EQ(report["instances"].size(), 1u);
    EXPECT_EQ(report["instances"][0]["remote"].asString(), "r.auto");
}

TEST(EventLoop, DropsHandlersOfStoppedInstancesAndGoesOnAfterErrors) {
    Journal journal;
    EventLoop loop;
    loop.start();
    auto instance = std::make_shared<RecordingInstance>(journal, "x");
    const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createOne();
    loop.enqueue(id, std::make_shared<AgentRunHandler>(instance, AgentTarget{}, action("boom")));
    loop.enqueue(id, std::make_shared<AgentRunHandler>(instance, AgentTarget{}, action("one")));
    loop.enqueue(id, std::make_shared<AgentCreateHandler>(nullptr, AgentTarget{}));   // no instance: logged
    // Handlers queued before this still run ("one" is journaled); "boom" throws and the null
    // create is logged, and neither stops the loop.
    loop.stopInstance(id);
    // Enqueued after stopInstance, so it is dropped and never journaled.
    loop.enqueue(id, std::make_shared<AgentRunHandler>(instance, AgentTarget{}, action("late")));
    // Waits for this id's work to finish, so the journal can then be read directly without
    // polling.
    loop.waitInstance(id);
    EXPECT_EQ(journal.take(), std::vector<std::string>{"x:run:one"});
    loop.shutdown();
    EXPECT_FALSE(loop.running());
}
