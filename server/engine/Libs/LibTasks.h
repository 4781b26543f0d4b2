#pragma once
// LibTasks: the task manager of one instance, where libraries run work off the event loop (the http
// library's requests with a callback). At least 2 and at most 16 threads, started as work arrives;
// a thread beyond the first 2 that found no work for the idle time ends. Work waits in order when
// every thread is busy. Library threads never touch Lua: they hand callbacks to the agent.

#include "Libs/Libs.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Quenlor {

class LibTasks : public LibObject {
public:
    LibTasks(LibHost* host, std::size_t minThreads = 2, std::size_t maxThreads = 16,
             std::chrono::milliseconds idleTime = std::chrono::seconds(60));
    // stop().
    ~LibTasks() override;

    // Queues work; Poco::IllegalStateException once stopped. A failure inside work is logged.
    void start(std::function<void()> work);
    // Drops queued work, waits for the work that is running and ends every thread. Idempotent.
    void stop();

    std::size_t threadCount() const;
    std::size_t queued() const;

private:
    void runThread(std::size_t id);
    void joinFinishedLocked(std::vector<std::thread>& out);

    const std::size_t _minThreads;
    const std::size_t _maxThreads;
    const std::chrono::milliseconds _idleTime;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _work;
    std::map<std::size_t, std::thread> _threads;
    std::vector<std::size_t> _finished;   // threads that ended and wait to be joined
    std::size_t _nextId = 0;
    std::size_t _idle = 0;
    bool _stopping = false;
};

} // namespace Quenlor
