#include "Server/QueuedChannel.h"

namespace Quenlor {

QueuedChannel::QueuedChannel(Poco::Channel::Ptr target) : _target(std::move(target)) {}

QueuedChannel::~QueuedChannel() {
    try {
        close();
    } catch (...) {
    }
}

void QueuedChannel::open() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_thread.joinable()) return;
    _stop = false;
    _thread = std::thread([this] { run(); });
}

void QueuedChannel::close() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_thread.joinable()) return;
        _stop = true;
    }
    _wake.notify_all();
    _thread.join();
    _thread = std::thread();
}

void QueuedChannel::log(const Poco::Message& msg) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_thread.joinable()) {
            // Not running (before open or after close): write on the caller's thread.
            _target->log(msg);
            return;
        }
        _queue.push_back(msg);
        // A writer that is busy or pausing between batches comes back by itself: only a writer
        // waiting on an empty queue, or a pile-up, needs waking.
        if (!_waitingForWork && _queue.size() < WAKE_AT) return;
    }
    _wake.notify_one();
}

void QueuedChannel::flush() {
    std::unique_lock<std::mutex> lock(_mutex);
    _flushing = true;
    _wake.notify_one();
    _idle.wait(lock, [this] { return (_queue.empty() && !_writing) || !_thread.joinable(); });
}

void QueuedChannel::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_queue.empty()) {
            _flushing = false;
            _idle.notify_all();
            if (_stop) break;   // stopping with nothing left
            // Nothing to write: sleep until a message arrives (an idle server never wakes this thread).
            _waitingForWork = true;
            _wake.wait(lock, [this] { return _stop || _flushing || !_queue.empty(); });
            _waitingForWork = false;
            continue;
        }
        std::deque<Poco::Message> batch;
        batch.swap(_queue);
        _writing = true;
        lock.unlock();
        for (const auto& msg : batch) {
            try {
                _target->log(msg);
            } catch (...) {
                // A failing log file must not take the logging thread down.
            }
        }
        lock.lock();
        _writing = false;
        _idle.notify_all();
        // Under a stream of messages, gather the next batch for a while instead of waking per message.
        _wake.wait_for(lock, std::chrono::milliseconds(WRITE_INTERVAL_MS),
                       [this] { return _stop || _flushing || _queue.size() >= WAKE_AT; });
    }
    _idle.notify_all();
}

} // namespace Quenlor
