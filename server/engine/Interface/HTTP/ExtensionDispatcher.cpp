/*
 * Pairs script requests with waiting web queries under one mutex. queueRequest appends to a deque
 * for each extension id and records the result sink by tag. waitForRequest pops the oldest request
 * for its id, or waits on the condition variable. postResult looks the tag up and calls the sink
 * outside the lock. close clears both tables and moves the generation on, so every waiter returns
 * empty; nothing is accepted until open is called.
 */
#include "Interface/HTTP/ExtensionDispatcher.h"

#include <algorithm>
#include <chrono>

namespace Quenlor {

ExtensionDispatcher::ExtensionDispatcher(std::function<Poco::Timestamp()> now) : _now(std::move(now)) {
    // An empty clock function falls back to the current real time.
    if (!_now) _now = [] { return Poco::Timestamp(); };
}

ExtensionDispatcher::~ExtensionDispatcher() { close(); }

void ExtensionDispatcher::open() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
}

void ExtensionDispatcher::close() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = false;
        ++_generation;
        _queues.clear();
        _sinks.clear();
    }
    _changed.notify_all();
}

bool ExtensionDispatcher::isOpen() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _open;
}

bool ExtensionDispatcher::queueRequest(const ExtensionRequest& request, std::weak_ptr<ExtensionResultSink> sink) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_open) return false;
        auto& queue = _queues[request.id];
        // The limit applies per extension id: with 1000 requests waiting for one id the next is
        // refused, while other ids still accept requests.
        if (queue.size() >= MAX_PENDING) return false;
        // Results owed to sinks that are gone (their instance ended) are forgotten here, so the
        // table stays as small as the live requests.
        if (_sinks.size() >= MAX_PENDING) {
            for (auto it = _sinks.begin(); it != _sinks.end();) it = it->second.expired() ? _sinks.erase(it) : std::next(it);
        }
        queue.push_back(request);
        // A tag already in the table is overwritten, so only the latest sink for that tag receives
        // the result.
        _sinks[request.tag] = std::move(sink);
    }
    _changed.notify_all();
    return true;
}

std::optional<ExtensionRequest> ExtensionDispatcher::waitForRequest(const std::string& id, long timeoutMs,
                                                                    const std::atomic<bool>* abort) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_open) return std::nullopt;
    const uint64_t generation = _generation;
    // The deadline is measured on the injected clock: a timeoutMs of 30000 gives now plus
    // 30,000,000 microseconds.
    const Poco::Timestamp deadline = _now() + static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    for (;;) {
        if (!_open || _generation != generation || (abort && abort->load())) return std::nullopt;
        auto it = _queues.find(id);
        if (it != _queues.end() && !it->second.empty()) {
            ExtensionRequest request = std::move(it->second.front());
            it->second.pop_front();
            // Empty deques are removed, so the table holds only ids that have requests waiting.
            if (it->second.empty()) _queues.erase(it);
            return request;
        }
        const Poco::Timestamp::TimeDiff left = deadline - _now();
        // The queue is checked before the deadline, so a request that is already waiting is
        // returned even after the time has run out.
        if (left <= 0) return std::nullopt;
        // A clock moved by hand is looked at again when wake() is called; the real one when the
        // wait runs out.
        _changed.wait_for(lock, std::chrono::microseconds(std::min<Poco::Timestamp::TimeDiff>(left, timeoutMs * 1000LL)));
    }
}

bool ExtensionDispatcher::postResult(const std::string& tag, const std::string& data) {
    std::shared_ptr<ExtensionResultSink> sink;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_open) return false;
        auto it = _sinks.find(tag);
        if (it == _sinks.end()) return false;
        sink = it->second.lock();
        // The tag is removed before the sink is called, so a second post for the same tag returns
        // false.
        _sinks.erase(it);
    }
    if (!sink) return false;
    // The lock is not held here, so the sink may queue a new request without blocking on this
    // mutex.
    sink->extensionResult(tag, data);
    return true;
}

void ExtensionDispatcher::wake() {
    { std::lock_guard<std::mutex> lock(_mutex); }
    _changed.notify_all();
}

std::size_t ExtensionDispatcher::pending(const std::string& id) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _queues.find(id);
    return it == _queues.end() ? 0 : it->second.size();
}

std::size_t ExtensionDispatcher::awaitedResults() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sinks.size();
}

} // namespace Quenlor
