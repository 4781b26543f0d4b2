#pragma once
// EventLoop: the agent's one worker thread that runs every handler of every instance, in queue order.

#include "Scripting/EventHandler.h"

#include <Poco/Condition.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/UUID.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace Quenlor {

class EventLoop : public Poco::Runnable {
public:
    EventLoop();
    ~EventLoop() override;

    void start();
    // Queues a handler for the instance; dropped when the instance was stopped.
    void enqueue(const Poco::UUID& instanceId, std::shared_ptr<EventHandler> handler);
    // No further handlers for the instance; those already queued still run.
    void stopInstance(const Poco::UUID& instanceId);
    // Returns once the instance's queued handlers have run.
    void waitInstance(const Poco::UUID& instanceId);
    // Runs everything queued, then ends the thread.
    void shutdown();
    bool running() const;
    // True while handlers wait in the queue, and for BUSY_SPELL after one was last seen waiting:
    // under a stream of requests the queue empties and fills again many times a millisecond.
    bool busy();
    static constexpr std::chrono::microseconds BUSY_SPELL{500};

    void run() override;

private:
    struct Book {
        int32_t pending = 0;
        bool stopped = false;
    };

    Poco::Logger& _logger;
    Poco::NotificationQueue _queue;
    Poco::Thread _thread;
    std::atomic<bool> _started{false};   // started and not joined yet
    mutable Poco::Mutex _mutex;
    Poco::Condition _drained;
    std::map<Poco::UUID, Book> _books;
    std::atomic<std::chrono::steady_clock::rep> _lastSeenBusy{0};
};

} // namespace Quenlor
