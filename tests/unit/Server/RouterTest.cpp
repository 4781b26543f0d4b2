// The router hands queued session requests to the current agent in order, whatever they throw.

#include "Config/EngineConfig2.h"
#include "Server/Router.h"
#include "Server/RouterNotifications.h"
#include "Server/Server.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace Quenlor;

namespace {

class RecordingAgent : public IAgentClient {
public:
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& c) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    void load(const AgentTarget& t) override {
        if (t.remote == "bad") throw Poco::RuntimeException("no such thing");
        add("load " + t.remote);
    }
    void unload(const AgentTarget& t) override { add("unload " + t.remote); }
    void action(const AgentTarget& t, const Action& a) override {
        Poco::Thread::sleep(20);   // a slow agent: requests queue up behind it
        add("action " + t.remote + "." + a.name.get());
    }
    void state(const AgentTarget& t) override { add("state " + t.remote); }
    void update(const AgentTarget&, const Layout&) override {}
    void stopSession(const AgentTarget&) override {}
    void stopRemote(const std::string&) override {}
    void stopAll() override {}
};

} // namespace

TEST(Router, RunsRequestsInQueueOrderPastErrorsAndDrainsOnStop) {
    EngineConfig2 config;
    Server server(nullptr, config);
    RecordingAgent agent;
    server.setAgentClient(&agent);
    Quenlor::Test::LogCapture log("RouterWorker");
    Router& router = server.router();
    router.start();
    const ConnectionId one = Poco::UUIDGenerator::defaultGenerator().createOne();
    const ConnectionId two = Poco::UUIDGenerator::defaultGenerator().createOne();
    Action play;
    play.name.set("play");
    router.post(new AgentActionNotification({one, "media", ""}, play));
    router.post(new AgentLoadNotification({one, "a", ""}));
    router.post(new AgentLoadNotification({two, "bad", ""}));
    router.post(new AgentLoadNotification({two, "b", ""}));
    router.post(new AgentStateNotification({two, "b", ""}));
    router.post(new AgentUnloadNotification({two, "b", ""}));
    router.stop();   // everything queued before the stop still runs
    EXPECT_EQ(agent.calls, (std::vector<std::string>{"action media.play", "load a", "load b", "state b", "unload b"}));
    EXPECT_TRUE(log.contains("no such thing"));
    EXPECT_FALSE(router.running());

    // Requests queued while the worker is stopped (no thread runs them) wait for its next start, and
    // then run before anything queued after the start.
    router.post(new AgentLoadNotification({one, "c", ""}));
    ASSERT_FALSE(router.running());
    router.start();
    router.post(new AgentLoadNotification({one, "d", ""}));
    router.stop();
    EXPECT_EQ(agent.calls, (std::vector<std::string>{"action media.play", "load a", "load b", "state b", "unload b",
                                                     "load c", "load d"}));
    server.setAgentClient(nullptr);
}
