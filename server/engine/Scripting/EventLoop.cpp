/*
 * One worker thread drains a notification queue in order, runs each handler and logs whatever it
 * throws. For each instance, a book guarded by _mutex counts the handlers that are queued but not
 * yet finished, and marks whether the instance is stopped. enqueue raises the count; run lowers it
 * and broadcasts _drained; waitInstance sleeps on that condition until the count is zero.
 * shutdown, also called by the destructor, queues a stop mark behind everything already queued and
 * joins the thread.
 */
#include "Scripting/EventLoop.h"

#include "Core/QueueWait.h"

namespace Quenlor {

namespace {

class EventNotification : public Poco::Notification {
public:
    EventNotification(const Poco::UUID& id, std::shared_ptr<EventHandler> handler) : id(id), handler(std::move(handler)) {}
    Poco::UUID id;
    std::shared_ptr<EventHandler> handler;
};

class StopNotification : public Poco::Notification {};

} // namespace

EventLoop::EventLoop() : _logger(Poco::Logger::get("EventLoop")), _thread("EventLoop") {}

EventLoop::~EventLoop() {
    if (_started) shutdown();
}

void EventLoop::start() {
    _logger.trace("starting event loop");
    if (_thread.isRunning()) return;
    // A loop that ended by itself is joined before its thread starts again.
    if (_started) _thread.join();
    _thread.start(*this);
    _started = true;
}

bool EventLoop::running() const { return _thread.isRunning(); }

// Both times are steady_clock ticks, so no unit conversion is needed: after a handler is seen
// waiting at t, a call 300 µs later with an empty queue still returns true, and one 500 µs or more
// later returns false.
bool EventLoop::busy() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (!_queue.empty()) {
        _lastSeenBusy.store(now, std::memory_order_relaxed);
        return true;
    }
    const auto spell = std::chrono::duration_cast<std::chrono::steady_clock::duration>(BUSY_SPELL).count();
    return now - _lastSeenBusy.load(std::memory_order_relaxed) < spell;
}

void EventLoop::enqueue(const Poco::UUID& instanceId, std::shared_ptr<EventHandler> handler) {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        // operator[] makes the book on first use. The count rises under the lock before the
        // notification is queued, so a waitInstance that starts right after this call already
        // waits for this handler.
        Book& book = _books[instanceId];
        if (book.stopped) {
            if (_logger.trace()) _logger.trace("cant' enqueue event handler for stopped " + instanceId.toString());
            return;
        }
        ++book.pending;
    }
    if (_logger.trace()) _logger.trace("enqueing event handler for " + instanceId.toString());
    _queue.enqueueNotification(new EventNotification(instanceId, std::move(handler)));
}

void EventLoop::stopInstance(const Poco::UUID& instanceId) {
    if (_logger.trace()) _logger.trace("stopping event loop for " + instanceId.toString());
    Poco::Mutex::ScopedLock lock(_mutex);
    // This also makes a book for an instance that never queued anything, so its later handlers are
    // dropped as well.
    _books[instanceId].stopped = true;
}

void EventLoop::waitInstance(const Poco::UUID& instanceId) {
    if (_logger.trace()) _logger.trace("waiting for event loop to stop for " + instanceId.toString() + "...");
    Poco::Mutex::ScopedLock lock(_mutex);
    for (;;) {
        auto it = _books.find(instanceId);
        if (it == _books.end() || it->second.pending == 0) {
            // A stopped instance never runs again: its book can go.
            if (it != _books.end() && it->second.stopped) _books.erase(it);
            return;
        }
        // A loop that is not running would never lower the count, so the wait ends without it.
        if (!_thread.isRunning()) return;
        if (_logger.trace()) _logger.trace("waiting for event loop to empty for " + instanceId.toString() + "...");
        // Woken as soon as a handler finishes; the step bounds a wait whose thread ended meanwhile.
        _drained.tryWait(_mutex, 500);
    }
}

void EventLoop::shutdown() {
    _logger.trace("waiting for event loop to stop...");
    _queue.enqueueNotification(new StopNotification);
    // Joined whenever it was started, also when it ended before this wait began.
    if (_started) {
        while (!_thread.tryJoin(500)) _logger.trace("waiting for event loop to empty...");
        _started = false;
    }
    Poco::Mutex::ScopedLock lock(_mutex);
    // Handlers still queued behind the stop mark never run.
    _queue.clear();
    _books.clear();
    _drained.broadcast();
    _logger.trace("event loop stopped");
}

void EventLoop::run() {
    for (;;) {
        // A null notification ends the loop the same way as the stop mark.
        Poco::AutoPtr<Poco::Notification> n(nextNotification(_queue));
        if (!n || dynamic_cast<StopNotification*>(n.get())) {
            _logger.trace("dequeued stop notification");
            break;
        }
        auto* event = dynamic_cast<EventNotification*>(n.get());
        if (!event) continue;
        if (_logger.trace()) _logger.trace("dequeued event handler for " + event->id.toString());
        try {
            event->handler->run();
        } catch (const Poco::Exception& e) {
            _logger.error(e.displayText());
        } catch (const std::exception& e) {
            _logger.error(e.what());
        } catch (...) {
            _logger.error("unknown exception in event handler");
        }
        // The loop goes on with the next handler whatever this one did.
        event->handler.reset();
        // The handler was released just above, outside the mutex. find is used, not operator[], so
        // no book is made for one that is missing, and the count never goes below zero.
        Poco::Mutex::ScopedLock lock(_mutex);
        auto it = _books.find(event->id);
        if (it != _books.end() && it->second.pending > 0) --it->second.pending;
        _drained.broadcast();
    }
}

} // namespace Quenlor
