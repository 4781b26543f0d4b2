#pragma once
// Watches up to 63 folders on one thread and raises an event for every change of an entry directly
// inside them.

#include "platform/DirectoryWatcherStrategy.h"

#include <Poco/BasicEvent.h>
#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor {

class DirectoryWatcher2 : public Poco::Runnable {
public:
    enum DirectoryEventType {
        DW_ITEM_ADDED = Platform::DirectoryItemAdded,
        DW_ITEM_REMOVED = Platform::DirectoryItemRemoved,
        DW_ITEM_MODIFIED = Platform::DirectoryItemModified,
        DW_ITEM_MOVED_FROM = Platform::DirectoryItemMovedFrom,
        DW_ITEM_MOVED_TO = Platform::DirectoryItemMovedTo
    };
    static constexpr int DW_FILTER_ENABLE_ALL = Platform::DirectoryAllChanges;
    // One wait slot of a watcher thread is its stop event; the rest serve folders.
    static constexpr int MAX_DIRECTORIES = 63;
    static constexpr int DW_DEFAULT_SCAN_INTERVAL = 5;

    struct DirectoryEvent {
        std::string item;   // full path of the changed entry
        DirectoryEventType event;
    };

    Poco::BasicEvent<const DirectoryEvent> itemAdded;
    Poco::BasicEvent<const DirectoryEvent> itemRemoved;
    Poco::BasicEvent<const DirectoryEvent> itemModified;
    Poco::BasicEvent<const DirectoryEvent> itemMovedFrom;
    Poco::BasicEvent<const DirectoryEvent> itemMovedTo;
    Poco::BasicEvent<const Poco::Exception> scanError;

    // Checks the folders and starts watching: once constructed, every change is reported.
    // Throws Poco::InvalidArgumentException for no folder or one that is not a directory,
    // Poco::SystemException for more than 63 (code 63), Poco::FileNotFoundException for a missing one.
    explicit DirectoryWatcher2(const std::vector<std::string>& directories, int eventMask = DW_FILTER_ENABLE_ALL,
                               std::shared_ptr<Platform::DirectoryWatcherStrategy> strategy = nullptr);
    // Stops the thread and waits for it.
    ~DirectoryWatcher2() override;
    DirectoryWatcher2(const DirectoryWatcher2&) = delete;
    DirectoryWatcher2& operator=(const DirectoryWatcher2&) = delete;

    const std::vector<std::string>& directories() const { return _directories; }
    int eventMask() const { return _eventMask; }
    int scanInterval() const { return DW_DEFAULT_SCAN_INTERVAL; }

    // While suspended (counted), changes are dropped.
    void suspendEvents();
    void resumeEvents();
    bool eventsSuspended() const { return _suspended.load() > 0; }

    void run() override;

private:
    void changed(const std::string& path, Platform::DirectoryChange change);

    std::vector<std::string> _directories;
    int _eventMask;
    std::shared_ptr<Platform::DirectoryWatcherStrategy> _strategy;
    std::atomic<int> _suspended{0};
    Poco::Thread _thread;
};

} // namespace Quenlor
