/*
 * Watches a fixed list of folders on its own thread and turns each change the platform strategy
 * reports into one of five Poco events. The constructor checks every folder, opens the strategy
 * and only then starts the thread, whose run hands two callbacks to the strategy. Changes pass
 * through the event mask and the suspend count before a subscriber sees them. Any exception from a
 * subscriber, or an error from the strategy, goes to scanError or is dropped, so the watching
 * thread keeps running.
 */
#include "Remotes/DirectoryWatcher2.h"

#include <Poco/File.h>

namespace Quenlor {

DirectoryWatcher2::DirectoryWatcher2(const std::vector<std::string>& directories, int eventMask,
                                     std::shared_ptr<Platform::DirectoryWatcherStrategy> strategy)
    : _directories(directories), _eventMask(eventMask), _strategy(std::move(strategy)), _thread("DirectoryWatcher2") {
    if (_directories.empty()) throw Poco::InvalidArgumentException("one or more directories must be specified");
    // The limit is checked before any folder is touched; 64 folders throw here, 63 pass.
    if (_directories.size() > static_cast<std::size_t>(MAX_DIRECTORIES))
        throw Poco::SystemException("maximum capacity for one watcher exceeded (%d)", MAX_DIRECTORIES);
    for (const std::string& directory : _directories) {
        Poco::File file(directory);
        if (!file.exists()) throw Poco::FileNotFoundException(directory);
        if (!file.isDirectory()) throw Poco::InvalidArgumentException("not a directory", directory);
    }
    // Without an injected strategy the platform's own one is created, so tests can pass a fake and
    // production passes nothing.
    if (!_strategy) _strategy = Platform::createDirectoryWatcherStrategy();
    _strategy->open(_directories, _eventMask);
    // The thread starts last, after open, so run never sees an unopened strategy; a throw above
    // leaves no thread running.
    _thread.start(*this);
}

DirectoryWatcher2::~DirectoryWatcher2() {
    // The strategy is stopped before the join, because join waits for run, and run is inside the
    // strategy's run call.
    _strategy->stop();
    _thread.join();
}

void DirectoryWatcher2::suspendEvents() { ++_suspended; }

void DirectoryWatcher2::resumeEvents() {
    // An extra resume while the count is already zero is ignored, so the count does not go below
    // zero and events are not held back by it.
    if (_suspended.load() > 0) --_suspended;
}

void DirectoryWatcher2::run() {
    // Changes go through changed; strategy errors go straight to scanError, and a throwing
    // subscriber there is swallowed so the strategy's loop is not ended.
    _strategy->run([this](const std::string& path, Platform::DirectoryChange change) { changed(path, change); },
                   [this](const Poco::Exception& error) {
                       try {
                           scanError.notify(this, error);
                       } catch (...) {
                       }
                   });
}

void DirectoryWatcher2::changed(const std::string& path, Platform::DirectoryChange change) {
    // The mask is tested bit by bit, so a mask without a change's bit drops that change even when
    // nothing is suspended.
    if (eventsSuspended() || !(_eventMask & change)) return;
    const DirectoryEvent event{path, static_cast<DirectoryEventType>(change)};
    // A failing subscriber must not end the watching.
    try {
        switch (change) {
        case Platform::DirectoryItemAdded: itemAdded.notify(this, event); break;
        case Platform::DirectoryItemRemoved: itemRemoved.notify(this, event); break;
        case Platform::DirectoryItemModified: itemModified.notify(this, event); break;
        case Platform::DirectoryItemMovedFrom: itemMovedFrom.notify(this, event); break;
        case Platform::DirectoryItemMovedTo: itemMovedTo.notify(this, event); break;
        default: break;
        }
    } catch (const Poco::Exception& error) {
        try {
            scanError.notify(this, error);
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace Quenlor
