#pragma once
// Watching folders for changes of the entries directly inside them (no subfolders).

#include <Poco/Exception.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

// Kinds of change, also the bits of the event mask.
enum DirectoryChange {
    DirectoryItemAdded = 1,
    DirectoryItemRemoved = 2,
    DirectoryItemModified = 4,
    DirectoryItemMovedFrom = 8,
    DirectoryItemMovedTo = 16,
    DirectoryAllChanges = 31
};

class DirectoryWatcherStrategy {
public:
    using ChangeHandler = std::function<void(const std::string& path, DirectoryChange change)>;
    using ErrorHandler = std::function<void(const Poco::Exception& error)>;

    virtual ~DirectoryWatcherStrategy();

    // Starts watching directories for the kinds in mask; once it returns, every later change is reported.
    // Throws Poco::SystemException ("cannot create event", or naming the folder that cannot be watched).
    virtual void open(const std::vector<std::string>& directories, int mask) = 0;

    // Reports changes (full path of the item) and errors until stop(); runs on the watcher's thread.
    virtual void run(const ChangeHandler& onChange, const ErrorHandler& onError) = 0;

    // Makes run() return; callable from any thread, before or during run().
    virtual void stop() = 0;
};

// The strategy of the running system (inotify on Linux).
std::unique_ptr<DirectoryWatcherStrategy> createDirectoryWatcherStrategy();

} // namespace Quenlor::Platform
