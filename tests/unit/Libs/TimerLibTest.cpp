/*
 * Checks the timer library against the LibFixture's recording agent, which lists the callbacks
 * each task fired and those it released as cancelled. Tasks take ids from one counter shared by
 * timeout, interval and schedule, and a failed call takes none. A timeout releases its callback
 * after one run, an interval runs at once and repeats until cancelled, and a schedule stays listed
 * even after its instant passed. Instants come from ISO 8601 text converted to UTC and are
 * measured on the server's clock, which tests replace with a ManualClock; destroying the context
 * releases every pending task, and a last test checks libs.log's priorities.
 */
#include "LibFixture.h"

#include "Core/Clock.h"
#include "Libs/timer/LibTimer.h"
#include "Libs/Libs.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Stopwatch.h>

#include <gmock/gmock.h>

#include <thread>

namespace Quenlor::Test {
namespace {

using ::testing::IsEmpty;

using TimerLib = LibFixture;

// Ids 0 to 3 come from one counter whatever the kind of task; pending counts all four.
TEST_F(TimerLib, idsCountFromZeroAcrossTimeoutIntervalAndSchedule) {
    EXPECT_EQ(eval("libs.timer.timeout(function() end, 60000)"), "0");
    EXPECT_EQ(eval("libs.timer.interval(function() end, 60000)"), "1");
    EXPECT_EQ(eval("libs.timer.schedule(function() end, '2099-01-01T00:00:00Z')"), "2");
    EXPECT_EQ(eval("libs.timer.timeout(function() end, 60000)"), "3");
    EXPECT_EQ(context->libs().timer().pending(), 4u);
}

TEST_F(TimerLib, argumentErrors) {
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"libs.timer.timeout, function() end", "Exception: expected 2 arguments"},
        {"libs.timer.interval, function() end, 10, 20", "Exception: expected 2 arguments"},
        {"libs.timer.schedule", "Exception: expected 2 arguments"},
        {"libs.timer.timeout, function() end, 'soon'", "bad argument #2 to '?' (number expected, got string)"},
        {"libs.timer.schedule, function() end, '2015-08-12 14:42:10'", "Syntax error: date/time needs to be in ISO8601 format"},
        {"libs.timer.schedule, function() end, 'tomorrow'", "Syntax error: date/time needs to be in ISO8601 format"},
    };
    // pcall catches each error and select(2, ...) keeps only its message.
    for (const Case& c : cases) EXPECT_EQ(eval(std::string("select(2, pcall(") + c.call + "))"), c.error) << c.call;
    // Nothing was scheduled, and no id was used up.
    EXPECT_EQ(context->libs().timer().pending(), 0u);
    // The next successful timeout still gets id 0, so the failed calls consumed no id.
    EXPECT_EQ(eval("libs.timer.timeout(function() end, 60000)"), "0");
}

TEST_F(TimerLib, scheduleTimesAreConvertedToUTC) {
    // Poco::DateTime has no zone, so its timestamp reads the six fields as UTC.
    const auto at = [](int y, int mo, int d, int h, int mi, int s) { return Poco::DateTime(y, mo, d, h, mi, s).timestamp(); };
    struct Case {
        const char* text;
        Poco::Timestamp instant;
    };
    // Worked: 14:42:10+02:00 is 12:42:10 UTC, -05 adds five hours to give 19:42:10, and text with
    // no zone is taken as UTC like Z. Half past midnight at +01:00 is 23:30 UTC on the previous
    // day, here also the previous year.
    const Case cases[] = {
        {"2015-08-12T14:42:10+02:00", at(2015, 8, 12, 12, 42, 10)},
        {"2015-08-12T14:42:10+0200", at(2015, 8, 12, 12, 42, 10)},
        {"2015-08-12T14:42:10-05", at(2015, 8, 12, 19, 42, 10)},
        {"2015-08-12T14:42:10Z", at(2015, 8, 12, 14, 42, 10)},
        {"2015-08-12T14:42:10", at(2015, 8, 12, 14, 42, 10)},
        {"2016-01-01T00:30:00+01:00", at(2015, 12, 31, 23, 30, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(LibTimer::parseInstant(c.text), c.instant) << c.text;

    // Rejected in turn: a space separator, no seconds, a leading character, slashes, trailing
    // text, month 13, hour 25 and empty text.
    for (const char* bad : {"2015-08-12 14:42:10", "2015-08-12T14:42", "x2015-08-12T14:42:10Z", "2015/08/12T14:42:10Z",
                            "2015-08-12T14:42:10+02:00 junk", "2015-13-12T14:42:10Z", "2015-08-12T25:42:10Z", ""}) {
        EXPECT_THROW(LibTimer::parseInstant(bad), Poco::SyntaxException) << bad;
    }
}

TEST_F(TimerLib, timeoutFiresOnceThenReleasesItsCallback) {
    ASSERT_EQ(run("fired = 0; id = libs.timer.timeout(function() fired = fired + 1 end, 10)"), "nil");
    // A timeout releases its callback right after running it, so the fire and the cancel name the
    // same callback object and nothing stays pending.
    ASSERT_TRUE(agent->waitForFires(1));
    ASSERT_TRUE(agent->waitForCancels(1));
    EXPECT_EQ(agent->cancelled()[0], agent->fired()[0]);
    EXPECT_EQ(context->libs().timer().pending(), 0u);

    // The fired callback is the script's function, for this instance.
    EXPECT_EQ(agent->fired()[0]->instanceId(), context->instanceId());
    // call runs the recorded callback in the script state, which is how a fire reaches the Lua
    // function.
    call(agent->fired()[0]);
    EXPECT_EQ(eval("fired"), "1");
    // Cancelling a task that already ended does nothing more.
    ASSERT_EQ(run("libs.timer.cancel(id)"), "nil");
    EXPECT_EQ(agent->cancelled().size(), 1u);
    EXPECT_EQ(agent->fired().size(), 1u);
}

TEST_F(TimerLib, intervalFiresAtOnceAndRepeatsUntilCancelled) {
    ASSERT_EQ(run("ticks = 0; id = libs.timer.interval(function() ticks = ticks + 1 end, 20)"), "nil");
    ASSERT_TRUE(agent->waitForFires(3));
    const auto fired = agent->fired();
    // Every fire of the interval hands over the same callback object, and calling each once adds
    // one tick per fire.
    for (const auto& callback : fired) EXPECT_EQ(callback, fired[0]);
    for (const auto& callback : fired) call(callback);
    EXPECT_EQ(eval("ticks"), std::to_string(fired.size()));

    ASSERT_EQ(run("libs.timer.cancel(id)"), "nil");
    ASSERT_EQ(agent->cancelled().size(), 1u);
    EXPECT_EQ(agent->cancelled()[0], fired[0]);
    EXPECT_EQ(context->libs().timer().pending(), 0u);
    const std::size_t count = agent->fired().size();
    // 60 ms covers three periods, long enough for a further fire to show had cancel not stopped
    // the task.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(agent->fired().size(), count);
}

TEST_F(TimerLib, intervalStartsAtOnceEvenWithALongPeriod) {
    ASSERT_EQ(run("libs.timer.interval(function() end, 1000)"), "nil");
    ASSERT_TRUE(agent->waitForFires(1));
    // After its first run the interval stays pending, ready to repeat.
    EXPECT_EQ(context->libs().timer().pending(), 1u);
}

TEST_F(TimerLib, cancelOfAnUnknownIdDoesNothing) {
    ASSERT_EQ(run("libs.timer.timeout(function() end, 60000)"), "nil");
    // Ids never handed out, negative or beyond the counter are ignored: no callback is released
    // and the one real timeout stays pending.
    ASSERT_EQ(run("libs.timer.cancel(7); libs.timer.cancel(-1); libs.timer.cancel(2^40)"), "nil");
    EXPECT_THAT(agent->cancelled(), IsEmpty());
    EXPECT_EQ(context->libs().timer().pending(), 1u);
}

TEST_F(TimerLib, aPastScheduleRunsAtOnceAndStaysListed) {
    // An instant in the past fires at once but, unlike a timeout, the task keeps its callback
    // until cancel releases it.
    ASSERT_EQ(run("id = libs.timer.schedule(function() end, '2015-08-12T14:42:10+02:00')"), "nil");
    ASSERT_TRUE(agent->waitForFires(1));
    EXPECT_THAT(agent->cancelled(), IsEmpty());
    EXPECT_EQ(context->libs().timer().pending(), 1u);
    ASSERT_EQ(run("libs.timer.cancel(id)"), "nil");
    EXPECT_EQ(agent->cancelled().size(), 1u);
    EXPECT_EQ(context->libs().timer().pending(), 0u);
}

TEST_F(TimerLib, aScheduleWaitsForItsInstantOnTheServersClock) {
    // The server's clock stands 100 ms before 12:42:10 UTC, which the script names in its own zone.
    auto clock = std::make_shared<ManualClock>();
    // Worked: the clock shows 12:42:09.900 UTC, and 14:42:10+02:00 is 12:42:10 UTC, 100 ms later;
    // elapsed is in microseconds, so 90 * 1000 allows 10 ms of slack against real time.
    clock->set(Poco::DateTime(2015, 8, 12, 12, 42, 9, 900).timestamp());
    server->setClock(clock);
    Poco::Stopwatch watch;
    watch.start();
    ASSERT_EQ(run("libs.timer.schedule(function() end, '2015-08-12T14:42:10+02:00')"), "nil");
    ASSERT_TRUE(agent->waitForFires(1));
    EXPECT_GE(watch.elapsed(), 90 * 1000);
}

TEST_F(TimerLib, timeIsMillisecondsSince1970FromTheServersClock) {
    auto clock = std::make_shared<ManualClock>();
    // The timestamp is in microseconds: 1439383330123456 / 1000 = 1439383330123.456 ms, and
    // advancing 1.5 s adds 1500 ms to give 1439383331623.456.
    clock->set(Poco::Timestamp(1439383330123456));
    server->setClock(clock);
    EXPECT_EQ(eval("libs.timer.time()"), "1439383330123.456");
    clock->advanceSeconds(1.5);
    EXPECT_EQ(eval("libs.timer.time()"), "1439383331623.456");
}

TEST_F(TimerLib, endingTheInstanceCancelsEveryPendingTask) {
    ASSERT_EQ(run("libs.timer.timeout(function() end, 60000); libs.timer.schedule(function() end, '2099-01-01T00:00:00Z'); "
                  "libs.timer.interval(function() end, 60000)"),
              "nil");
    ASSERT_TRUE(agent->waitForFires(1));   // the interval's first run
    EXPECT_THAT(agent->cancelled(), IsEmpty());
    // Destroying the context ends the instance and must release the timeout, the schedule and the
    // interval, three distinct callbacks, without firing anything more.
    context.reset();
    const auto cancelled = agent->cancelled();
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_NE(cancelled[0], cancelled[1]);
    EXPECT_NE(cancelled[1], cancelled[2]);
    EXPECT_EQ(agent->fired().size(), 1u);
}

TEST_F(TimerLib, aTimerWithoutAgentWarnsInsteadOfFiring) {
    // With no runner the timer still expires and leaves pending, but logs a warning on the Lib
    // source instead of running the callback.
    context->setRunner(nullptr);
    LogCapture log("Lib");
    ASSERT_EQ(run("libs.timer.timeout(function() end, 10)"), "nil");
    // Polls for up to 200 × 5 ms = 1 s for the 10 ms timeout to expire.
    for (int i = 0; i < 200 && context->libs().timer().pending() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(context->libs().timer().pending(), 0u);
    EXPECT_TRUE(log.contains("timer callback has no agent to run it"));
}

TEST(LogLib, writesToLibLogWithItsPriority) {
    TempDir folder;
    auto context = std::make_shared<LibContext>(nullptr, nullptr, Poco::UUID(), Poco::UUID(), folder.file("remote.lua"));
    lua_State* L = luaL_newstate();
    // prepareState installs the libs into a fresh Lua state tied to a LibContext built with null
    // pointers and zero UUIDs.
    ScriptEnvironment::prepareState(L, &context, folder.path());
    LogCapture log("LibLog");
    ASSERT_EQ(luaL_dostring(L, "libs.log.trace('t'); libs.log.info('i'); libs.log.warn('w'); libs.log.error(42)"), 0)
        << lua_tostring(L, -1);
    // info without a message is a Lua argument error, so dostring fails and leaves the message on
    // the stack for the check below; nothing is logged.
    ASSERT_NE(luaL_dostring(L, "libs.log.info()"), 0);
    EXPECT_THAT(lua_tostring(L, -1), ::testing::EndsWith("bad argument #1 to 'info' (string expected, got no value)"));
    lua_close(L);

    const auto messages = log.channel().messages();
    // Four messages: the failed call added none, and error(42) logged the number as the text "42".
    ASSERT_EQ(messages.size(), 4u);
    const std::pair<const char*, Poco::Message::Priority> expected[] = {
        {"t", Poco::Message::PRIO_TRACE},
        {"i", Poco::Message::PRIO_INFORMATION},
        {"w", Poco::Message::PRIO_WARNING},
        {"42", Poco::Message::PRIO_ERROR},
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].getText(), expected[i].first);
        EXPECT_EQ(messages[i].getPriority(), expected[i].second);
        EXPECT_EQ(messages[i].getSource(), "LibLog");
    }
}

} // namespace
} // namespace Quenlor::Test
