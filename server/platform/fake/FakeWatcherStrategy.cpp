/*
 * Lets a test drive a folder watcher by hand. change() and error() queue items and wake run().
 * run() hands the items to the handlers one by one on the watcher's thread, in order. stop() ends
 * run(), and any items still queued are dropped. open() only records the folders and the mask,
 * which the test reads back.
 */
#include "platform/fake/FakeWatcherStrategy.h"

namespace Quenlor::Platform {

void FakeWatcherStrategy::open(const std::vector<std::string>& directories, int mask) {
    // The flag is read before the lock and never cleared. A failed open leaves the earlier folders
    // and mask in place.
    if (failOpen) throw Poco::SystemException("cannot create event");
    std::lock_guard<std::mutex> lock(_mutex);
    _directories = directories;
    _mask = mask;
}

void FakeWatcherStrategy::run(const ChangeHandler& onChange, const ErrorHandler& onError) {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopped || !_items.empty(); });
        // Stopping wins over pending items, which are never delivered.
        if (_stopped) return;
        const Item item = _items.front();
        _items.pop_front();
        // The mask is copied under the lock so an open() during delivery cannot change it halfway.
        const int mask = _mask;
        // Handlers run unlocked so they may call change(), error() or stop() without deadlocking.
        lock.unlock();
        if (item.isError)
            onError(Poco::SystemException(item.path));
        else if (mask & item.kind)
            onChange(item.path, item.kind);
        lock.lock();
    }
}

void FakeWatcherStrategy::stop() {
    std::lock_guard<std::mutex> lock(_mutex);
    // The flag is never reset. A later run() on this object returns as soon as it checks.
    _stopped = true;
    _wake.notify_all();
}

void FakeWatcherStrategy::change(const std::string& path, DirectoryChange kind) {
    std::lock_guard<std::mutex> lock(_mutex);
    _items.push_back({path, kind, false});
    _wake.notify_all();
}

void FakeWatcherStrategy::error(const std::string& message) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The kind here is a placeholder: error items are recognised by isError before the kind is
    // looked at.
    _items.push_back({message, DirectoryItemAdded, true});
    _wake.notify_all();
}

std::vector<std::string> FakeWatcherStrategy::directories() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _directories;
}

int FakeWatcherStrategy::mask() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _mask;
}

bool FakeWatcherStrategy::stopped() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopped;
}

} // namespace Quenlor::Platform
