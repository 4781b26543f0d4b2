/*
 * Checks the order in which Server starts and stops its components, read from the trace lines it
 * logs under "Server". The helper keeps only lines that begin with one of five verbs, then clears
 * the capture, so each call returns only what happened since the previous call. The start order
 * depends on the mode, while the stop order is the same in every mode, and a repeated start or
 * stop does nothing. restartAsync stops and restarts the server from another thread, leaving it in
 * mode None.
 */
#include "Config/EngineConfig2.h"
#include "Server/Server.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <gtest/gtest.h>

using namespace Quenlor;
using Quenlor::Test::LogCapture;

namespace {

// The component calls the Server makes, in order, as its trace lines record them.
std::vector<std::string> calls(LogCapture& log) {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is a starts-with test.
    for (const auto& t : log.texts())
        if (t.rfind("starting ", 0) == 0 || t.rfind("stopping ", 0) == 0 || t.rfind("opening ", 0) == 0 ||
            t.rfind("closing ", 0) == 0 || t.rfind("dropping ", 0) == 0)
            out.push_back(t);
    log.channel().clear();
    return out;
}

} // namespace

TEST(Server, StartsAndStopsItsComponentsInTheFixedOrder) {
    struct Case {
        StartMode mode;
        std::vector<std::string> start;
    } cases[] = {
        {StartMode::Tray, {"starting input factory", "starting agent client", "starting router", "starting agent",
                           "opening extension dispatcher", "starting manager", "starting scanner"}},
        {StartMode::Service, {"starting input factory", "starting agent server", "starting router", "starting agent",
                              "opening extension dispatcher", "starting manager", "starting scanner"}},
        {StartMode::None, {"starting input factory", "starting router", "starting agent",
                           "opening extension dispatcher", "starting manager", "starting scanner"}},
    };
    // One stop list is expected after every mode, so both agent server and agent client are named
    // even when the mode started neither or only one.
    const std::vector<std::string> stop = {"stopping manager", "closing extension dispatcher", "stopping agent server",
                                           "stopping agent client", "stopping agent", "stopping router",
                                           "stopping scanner", "dropping input factory"};
    for (const auto& c : cases) {
        EngineConfig2 config;
        Server server(nullptr, config);
        LogCapture log("Server");
        EXPECT_FALSE(server.running());
        EXPECT_FALSE(server.inputFactory());

        // A start that succeeds returns 0.
        EXPECT_EQ(server.start(c.mode), 0);
        EXPECT_TRUE(server.running());
        EXPECT_TRUE(server.inputFactory());
        EXPECT_EQ(calls(log), c.start);

        EXPECT_EQ(server.start(c.mode), 0);   // already running: nothing starts twice
        EXPECT_TRUE(calls(log).empty());

        EXPECT_EQ(server.stop(), 0);
        EXPECT_FALSE(server.running());
        EXPECT_FALSE(server.inputFactory());
        EXPECT_EQ(calls(log), stop);

        EXPECT_EQ(server.stop(), 0);          // not running: nothing happens
        EXPECT_TRUE(calls(log).empty());
    }
}

TEST(Server, RestartFromTheWorkerLeavesItRunningInModeNone) {
    EngineConfig2 config;
    Server server(nullptr, config);
    LogCapture log("Server");
    server.start(StartMode::Tray);
    // Discards the start lines so that only the restart's lines are gathered.
    calls(log);

    server.restartAsync();
    std::vector<std::string> seen;
    // Polls up to 300 times, 10 ms apart, until the restart's last start line appears.
    for (int i = 0; i < 300; ++i) {
        auto more = calls(log);
        seen.insert(seen.end(), more.begin(), more.end());
        if (!seen.empty() && seen.back() == "starting scanner") break;
        Poco::Thread::sleep(10);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "stopping manager");
    EXPECT_EQ(seen.back(), "starting scanner");
    // Mode None: the agent link is not started again.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "starting agent client"), 0);
    EXPECT_TRUE(server.running());

    server.stopAsync();
    // stopAsync returns before the server stops, so running() is polled.
    for (int i = 0; i < 300 && server.running(); ++i) Poco::Thread::sleep(10);
    EXPECT_FALSE(server.running());
}
