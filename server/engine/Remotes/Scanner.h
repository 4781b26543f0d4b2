#pragma once
// Watches the folders of loaded remotes and has a folder reloaded when its script, layout or
// meta file changes.

#include "Remotes/DirectoryWatcher2.h"
#include "Remotes/ScannerWorker.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Thread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor {

class Scanner {
public:
    using StrategyFactory = std::function<std::shared_ptr<Platform::DirectoryWatcherStrategy>()>;

    // strategies makes the watching strategy of each watcher (default: the running system's).
    Scanner(IInstanceStopper& stopper, IFolderReloader& reloader, StrategyFactory strategies = StrategyFactory());
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Starts the worker and the watchers.
    void start();
    // Stops the watchers and the worker; queued reloads still run first.
    void stop();

    // Loaders bracket their work with these (nested brackets are counted): the watchers are
    // released, and created again for every watched folder when the last bracket closes.
    void stopWatchers();
    void startWatchers();

    // Adds a remote folder to watch from the next startWatchers() on (each folder once).
    void addFolder(const std::string& folder);
    std::vector<std::string> folders() const;

    bool running() const;
    int suspendCount() const;
    std::size_t watcherCount() const;
    // The folders of each watcher, in order.
    std::vector<std::vector<std::string>> watcherFolders() const;

    // Files whose change reloads their remote: extension exactly "lua" or "xml", or named "meta.prop".
    static bool isRemoteFile(const std::string& path);

private:
    void onItem(const void* sender, const DirectoryWatcher2::DirectoryEvent& event);
    void releaseWatchers();

    IInstanceStopper& _stopper;
    IFolderReloader& _reloader;
    StrategyFactory _strategies;
    Poco::Logger& _logger;
    Poco::NotificationQueue _queue;
    ScannerWorker _worker;
    Poco::Thread _thread;
    mutable Poco::FastMutex _mutex;
    bool _running = false;
    int _suspended = 0;
    std::vector<std::string> _folders;
    std::vector<std::shared_ptr<DirectoryWatcher2>> _watchers;
};

} // namespace Quenlor
