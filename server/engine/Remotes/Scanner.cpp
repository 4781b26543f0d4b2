/*
 * Watches remote folders with DirectoryWatcher2 instances and turns each change to a script,
 * layout or meta file into a ScannerEvent on a notification queue, which ScannerWorker drains on
 * its own thread. One mutex guards the running flag, the suspend counter, the folder list and the
 * watchers. Watchers exist only while the scanner runs and the suspend count is zero. start opens
 * and closes one stopWatchers/startWatchers pair, and loaders bracket their work with the same
 * pair. stop releases the watchers and queues a ScannerStop behind any pending reloads, then joins
 * the worker.
 */
#include "Remotes/Scanner.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>

namespace Quenlor {

// The worker shares the queue and both callbacks; the thread only runs it once start is called.
Scanner::Scanner(IInstanceStopper& stopper, IFolderReloader& reloader, StrategyFactory strategies)
    : _stopper(stopper), _reloader(reloader), _strategies(std::move(strategies)), _logger(Poco::Logger::get("Scanner")),
      _worker(_queue, _stopper, _reloader), _thread("ScannerWorker") {}

Scanner::~Scanner() {
    try {
        stop();
    } catch (...) {
    }
}

void Scanner::start() {
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        if (_running) return;
        _running = true;
    }
    // The worker thread starts before any watcher exists, so no event is queued without a
    // consumer.
    _thread.start(_worker);
    // The pair takes _suspended from 0 to 1 and back to 0, so startWatchers reaches the rebuild;
    // calling startWatchers alone would leave the count at -1 and create nothing.
    stopWatchers();
    startWatchers();
}

void Scanner::stop() {
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        if (!_running) return;
        _running = false;
        // Released here: stopWatchers() does nothing once the scanner no longer runs.
        _logger.trace("stopping watchers (%d)", static_cast<int>(_watchers.size()));
        releaseWatchers();
        ++_suspended;
    }
    // Queued behind any pending ScannerEvents, so reloads already queued still run; join then
    // waits for them to finish.
    _queue.enqueueNotification(new ScannerStop);
    _thread.join();
}

void Scanner::stopWatchers() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!_running) return;
    _logger.trace("stopping watchers (%d)", static_cast<int>(_watchers.size()));
    releaseWatchers();
    ++_suspended;
}

void Scanner::startWatchers() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!_running) return;
    // Only the outermost bracket rebuilds: two nested stopWatchers give 2, the first startWatchers
    // leaves 1 and returns, and the second reaches 0 and continues.
    --_suspended;
    if (_suspended >= 1) return;
    // Any watchers still present are dropped first, so a rebuild never doubles them.
    releaseWatchers();

    std::vector<std::string> existing;
    // Missing folders and non-directories are skipped for this rebuild but stay in _folders, so a
    // later rebuild watches them once they exist.
    for (const std::string& folder : _folders) {
        Poco::File file(folder);
        if (file.exists() && file.isDirectory()) existing.push_back(folder);
    }
    // Each watcher takes at most MAX_DIRECTORIES folders; were the limit 3, seven folders would
    // give the batches [0,3), [3,6) and [6,7).
    for (std::size_t first = 0; first < existing.size(); first += DirectoryWatcher2::MAX_DIRECTORIES) {
        const std::size_t last = std::min(existing.size(), first + DirectoryWatcher2::MAX_DIRECTORIES);
        const std::vector<std::string> batch(existing.begin() + static_cast<std::ptrdiff_t>(first),
                                             existing.begin() + static_cast<std::ptrdiff_t>(last));
        auto watcher = std::make_shared<DirectoryWatcher2>(batch, DirectoryWatcher2::DW_FILTER_ENABLE_ALL,
                                                           _strategies ? _strategies() : nullptr);
        // All five kinds of change go to one handler, which only needs the changed item's folder.
        watcher->itemAdded += Poco::delegate(this, &Scanner::onItem);
        watcher->itemRemoved += Poco::delegate(this, &Scanner::onItem);
        watcher->itemModified += Poco::delegate(this, &Scanner::onItem);
        watcher->itemMovedFrom += Poco::delegate(this, &Scanner::onItem);
        watcher->itemMovedTo += Poco::delegate(this, &Scanner::onItem);
        _watchers.push_back(std::move(watcher));
    }
    _logger.trace("started watchers (%d)", static_cast<int>(_watchers.size()));
}

void Scanner::releaseWatchers() {
    // Each watcher stops its thread; their callbacks only queue, so nothing waits for this lock.
    _watchers.clear();
}

void Scanner::addFolder(const std::string& folder) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Folders are compared by exact text, so two spellings of the same path are both kept.
    if (std::find(_folders.begin(), _folders.end(), folder) == _folders.end()) _folders.push_back(folder);
}

std::vector<std::string> Scanner::folders() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _folders;
}

bool Scanner::running() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _running;
}

int Scanner::suspendCount() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _suspended;
}

std::size_t Scanner::watcherCount() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _watchers.size();
}

std::vector<std::vector<std::string>> Scanner::watcherFolders() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    std::vector<std::vector<std::string>> result;
    for (const auto& watcher : _watchers) result.push_back(watcher->directories());
    return result;
}

bool Scanner::isRemoteFile(const std::string& path) {
    const Poco::Path item(path);
    const std::string extension = item.getExtension();
    // getExtension is the text after the last dot, so "main.lua.bak" gives "bak" and does not
    // count.
    return extension == "lua" || extension == "xml" || item.getFileName() == "meta.prop";
}

void Scanner::onItem(const void*, const DirectoryWatcher2::DirectoryEvent& event) {
    // Runs on a watcher thread: only queue. An editor's atomic save arrives as moved-to.
    if (!isRemoteFile(event.item)) return;
    std::string folder = Poco::Path(event.item).parent().toString();
    // "/r/a/main.lua" has the parent "/r/a/", which becomes "/r/a"; the size check keeps a root
    // "/" as it is.
    if (folder.size() > 1 && folder.back() == Poco::Path::separator()) folder.pop_back();
    _logger.trace("event: " + folder);
    _queue.enqueueNotification(new ScannerEvent(folder));
}

} // namespace Quenlor
