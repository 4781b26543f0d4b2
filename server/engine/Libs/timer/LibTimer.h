#pragma once
// The timer state of one instance: a timer thread and the pending timer tasks of its scripts.

#include "Libs/Libs.h"

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/Timer.h>
#include <Poco/Util/TimerTask.h>

#include <map>
#include <memory>
#include <string>

namespace Quenlor {

class LuaCallback;
class LibTimer;

// One timeout, interval or schedule. Runs on the timer thread and only hands its callback to the agent.
class LibTimerTask : public Poco::Util::TimerTask {
public:
    // oneShot: the task drops itself (and its callback) after its one run.
    LibTimerTask(LibTimer& timer, int id, bool oneShot, std::shared_ptr<LuaCallback> callback);

    void run() override;

    int id() const { return _id; }
    bool oneShot() const { return _oneShot; }
    const std::shared_ptr<LuaCallback>& callback() const { return _callback; }

private:
    LibTimer& _timer;
    int _id;
    bool _oneShot;
    std::shared_ptr<LuaCallback> _callback;
};

class LibTimer : public LibObject {
public:
    explicit LibTimer(LibHost* host);
    // Cancels every pending task and stops the timer thread, waiting for a task that is running.
    ~LibTimer() override;

    // Each returns the task id: 0 for the first task of the instance, then 1, 2, ... across all three.
    // Once after milliseconds.
    int timeout(std::shared_ptr<LuaCallback> callback, long milliseconds);
    // At once, then every milliseconds.
    int interval(std::shared_ptr<LuaCallback> callback, long milliseconds);
    // Once at the instant (at once when it has passed); the task stays listed until cancelled.
    int schedule(std::shared_ptr<LuaCallback> callback, const Poco::Timestamp& instant);

    // Drops the task and releases its callback through the agent; an unknown id does nothing.
    void cancel(int id);
    void cancelAll();

    // The host's clock (real time without a host).
    Poco::Timestamp now() const;
    // The number of listed tasks.
    std::size_t pending() const;

    // "2015-08-12T14:42:10+02:00" (zone optional: "Z", "+hh:mm", "+hhmm", "+hh") as a UTC instant;
    // Poco::SyntaxException "date/time needs to be in ISO8601 format" for anything else.
    static Poco::Timestamp parseInstant(const std::string& text);

private:
    friend class LibTimerTask;

    using Tasks = std::map<int, Poco::AutoPtr<LibTimerTask>>;

    // Called by a task on the timer thread.
    void run(LibTimerTask& task);
    Poco::AutoPtr<LibTimerTask> addLocked(std::shared_ptr<LuaCallback> callback, bool oneShot);
    void cancelLocked(Tasks::iterator it);
    Poco::Util::Timer& timerLocked();

    mutable Poco::FastMutex _mutex;
    Tasks _tasks;
    int _nextId = 0;
    // The thread starts with the first task: most instances and every inspection state never need it.
    // Declared last so it is stopped before the list goes.
    std::unique_ptr<Poco::Util::Timer> _timer;
};

} // namespace Quenlor
