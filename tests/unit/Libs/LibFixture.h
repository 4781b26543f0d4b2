#pragma once
// A script state with the libraries, a real Server that sends every agent request to a recorder, and an
// Agent that records the callbacks the libraries fire and cancel.

#include "Config/EngineConfig2.h"
#include "Core/AgentInterfaces.h"
#include "Libs/Callback.h"
#include "Libs/LibContext.h"
#include "Libs/LuaValues.h"
#include "Remotes/Remote.h"
#include "Remotes/RemoteView.h"
#include "Scripting/ScriptEnvironment.h"
#include "Server/Agent.h"
#include "Server/Server.h"
#include "support/LuaTestSupport.h"
#include "support/TestSupport.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quenlor::Test {

// Every agent request the libraries make, in order.
class RecordingAgentClient : public IAgentClient {
public:
    struct Call {
        std::string operation;
        AgentTarget target;
        Action action;
        Layout layout;
    };

    void load(const AgentTarget& target) override { record({"load", target, {}, {}}); }
    void unload(const AgentTarget& target) override { record({"unload", target, {}, {}}); }
    void action(const AgentTarget& target, const Action& action) override { record({"action", target, action, {}}); }
    void state(const AgentTarget& target) override { record({"state", target, {}, {}}); }
    void update(const AgentTarget& target, const Layout& layout) override { record({"update", target, {}, layout}); }
    void stopSession(const AgentTarget& target) override { record({"stopSession", target, {}, {}}); }
    void stopRemote(const std::string& remoteId) override { record({"stopRemote", {{}, remoteId, {}}, {}, {}}); }
    void stopAll() override { record({"stopAll", {}, {}, {}}); }

    std::vector<Call> calls;

private:
    void record(Call call) { calls.push_back(std::move(call)); }
};

// Fires and cancels arrive on the timer thread; the test waits for them.
class RecordingAgent : public Agent {
public:
    explicit RecordingAgent(Server& server) : Agent(server) {}

    void fire(const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _fired.push_back(callback);
        _firedArgs.push_back(args);
        _changed.notify_all();
    }
    void cancel(const std::shared_ptr<Callback>& callback) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _cancelled.push_back(callback);
        _changed.notify_all();
    }

    std::vector<std::shared_ptr<Callback>> fired() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _fired;
    }
    // The arguments of each fire, in the same order.
    std::vector<std::shared_ptr<CallbackArgs>> firedArgs() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _firedArgs;
    }
    std::vector<std::shared_ptr<Callback>> cancelled() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _cancelled;
    }
    // True once at least count fires were recorded (gives up after two seconds).
    bool waitForFires(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return _fired.size() >= count; });
    }
    bool waitForCancels(std::size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(2), [&] { return _cancelled.size() >= count; });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::shared_ptr<Callback>> _fired;
    std::vector<std::shared_ptr<CallbackArgs>> _firedArgs;
    std::vector<std::shared_ptr<Callback>> _cancelled;
};

class LibFixture : public ::testing::Test {
protected:
    static constexpr const char* remoteId = "Test.Remote";

    void SetUp() override {
        server = makeServer();
        server->setAgentClient(&client);
        agent = std::make_unique<RecordingAgent>(*server);
        remote = std::make_shared<Remote>();
        remote->id = remoteId;
        remote->meta.id = remoteId;
        remote->meta.settings = folder.file("settings.prop");
        session = Poco::UUIDGenerator::defaultGenerator().createOne();
        context = std::make_shared<LibContext>(server.get(), std::make_shared<RemoteView>(remote, folder.path()), session,
                                               Poco::UUIDGenerator::defaultGenerator().createOne(),
                                               folder.file("remote.lua"));
        context->setRunner(agent.get());
        L = luaL_newstate();
        ScriptEnvironment::prepareState(L, &context, folder.path());
    }

    // The server the libraries see; a fixture may give one that answers some host questions itself.
    virtual std::unique_ptr<Server> makeServer() { return std::make_unique<Server>(nullptr, config); }

    void TearDown() override {
        // The context first: its timer hands its pending callbacks back to the agent.
        context.reset();
        if (L) lua_close(L);
        agent.reset();
        server->setAgentClient(nullptr);
        server.reset();
    }

    // The value of a Lua expression as luaToText gives it, or "error: " and the message.
    std::string eval(const std::string& expression) { return run("return " + expression); }

    // Runs a chunk; its first result as text, "error: " and the message when it fails.
    std::string run(const std::string& chunk) { return Quenlor::Test::runLua(L, chunk); }

    // Runs the function of a fired callback on this thread, as the instance's event loop would.
    void call(const std::shared_ptr<Callback>& callback) {
        auto lua = std::dynamic_pointer_cast<LuaCallback>(callback);
        ASSERT_TRUE(lua);
        lua->pushFunction(L);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << LuaValues::luaToText(L, -1);
    }

    // Runs the function of a fired callback with the arguments it was fired with; its results stay on the stack.
    void callWith(const std::shared_ptr<Callback>& callback, const std::shared_ptr<CallbackArgs>& args, int results) {
        auto lua = std::dynamic_pointer_cast<LuaCallback>(callback);
        ASSERT_TRUE(lua);
        lua->pushFunction(L);
        const int count = lua->pushArguments(L, args.get());
        ASSERT_EQ(lua_pcall(L, count, results, 0), 0) << LuaValues::luaToText(L, -1);
    }

    AgentTarget ownTarget() const { return AgentTarget{session, remoteId, std::string()}; }

    TempDir folder;
    EngineConfig2 config;
    std::unique_ptr<Server> server;
    RecordingAgentClient client;
    std::unique_ptr<RecordingAgent> agent;
    std::shared_ptr<Remote> remote;
    Poco::UUID session;
    std::shared_ptr<LibContext> context;
    lua_State* L = nullptr;
};

// The Values of an action's Extras (each must carry only a Value).
inline std::vector<std::string> valuesOf(const Action& action) {
    std::vector<std::string> values;
    for (const KeyValue& entry : action.extras.get().values.get()) {
        EXPECT_FALSE(entry.key.has());
        values.push_back(entry.value.get());
    }
    return values;
}

// "session|remote|user", so targets compare with readable failures.
inline std::string text(const AgentTarget& target) {
    return target.session.toString() + "|" + target.remote + "|" + target.user;
}

} // namespace Quenlor::Test
