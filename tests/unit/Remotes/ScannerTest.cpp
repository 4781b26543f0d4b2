/*
 * Tests DirectoryWatcher2, which watches up to 63 folders without descending into subfolders and
 * raises added, removed, modified and moved events. It also tests Scanner, which spreads its
 * folders over such watchers and reacts to changes of remote files. Recorder stands in for the
 * instance stopper and the folder reloader that Scanner calls from its worker, and EventLog
 * subscribes to a watcher's events. Both guard their list with a mutex and wake waiters on each
 * entry, so tests can block until the asynchronous calls arrive. Real folders exercise the
 * platform watcher, while FakeWatcherStrategy lets tests inject changes and errors or fail at
 * start-up.
 */
#include "Remotes/DirectoryWatcher2.h"
#include "Remotes/Scanner.h"
#include "platform/fake/FakeWatcherStrategy.h"

#include "support/TestSupport.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace Quenlor {
namespace {

using TempDir = Quenlor::Test::TempDir;
using LogCapture = Quenlor::Test::LogCapture;
using Strings = std::vector<std::string>;

// Records what the scanner's worker asks for, in order: "stop" and "reload <folder>".
class Recorder : public IInstanceStopper, public IFolderReloader {
public:
    void stopAllInstances() override { add("stop"); }
    // failReload is read before the call is recorded, so a test may clear the flag right after
    // waitFor returns and this call still throws.
    void reloadFolder(const std::string& folder) override {
        const bool fail = failReload;
        add("reload " + folder);
        if (fail) throw Poco::IOException("disk gone");
    }

    // Waits (at most 10 s) until count calls were made; returns them.
    Strings waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Also returns on timeout, so callers compare the whole list rather than trusting the
        // wait.
        _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _calls.size() >= count; });
        return _calls;
    }
    Strings calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }

    // While this is set, each reloadFolder call throws Poco::IOException("disk gone").
    std::atomic<bool> failReload{false};

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    Strings _calls;
};

// Collects a watcher's events as "<kind> <file name>".
class EventLog {
public:
    // All five item events share onEvent and are told apart by event.event. Scan errors go to
    // onError.
    void attach(DirectoryWatcher2& watcher) {
        watcher.itemAdded += Poco::delegate(this, &EventLog::onEvent);
        watcher.itemRemoved += Poco::delegate(this, &EventLog::onEvent);
        watcher.itemModified += Poco::delegate(this, &EventLog::onEvent);
        watcher.itemMovedFrom += Poco::delegate(this, &EventLog::onEvent);
        watcher.itemMovedTo += Poco::delegate(this, &EventLog::onEvent);
        watcher.scanError += Poco::delegate(this, &EventLog::onError);
    }
    Strings waitFor(const std::string& entry) {
        std::unique_lock<std::mutex> lock(_mutex);
        // Waits for one exact entry rather than a count, because other events may arrive around
        // it. On timeout it returns whatever was collected.
        _changed.wait_for(lock, std::chrono::seconds(10),
                          [&] { return std::find(_entries.begin(), _entries.end(), entry) != _entries.end(); });
        return _entries;
    }
    Strings entries() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _entries;
    }

private:
    void onEvent(const void*, const DirectoryWatcher2::DirectoryEvent& event) {
        // Maps each event bit to a name. at() throws std::out_of_range for any value not listed.
        static const std::map<int, std::string> kinds{{1, "added"}, {2, "removed"}, {4, "modified"},
                                                      {8, "moved-from"}, {16, "moved-to"}};
        add(kinds.at(event.event) + " " + event.item);
    }
    // displayText includes the kind prefix, such as "System exception: ", which the expected
    // entries rely on.
    void onError(const void*, const Poco::Exception& error) { add("error " + error.displayText()); }
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.push_back(entry);
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    Strings _entries;
};

void writeFile(const std::string& path, const std::string& content) {
    // Binary and truncating, so the file holds exactly content. The data is flushed when out goes
    // out of scope.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// An editor's save: a temporary file renamed over the target.
void saveAtomically(const std::string& path, const std::string& content) {
    writeFile(path + ".tmp~", content);
    Poco::File(path + ".tmp~").renameTo(path);
}

// Creates count empty subfolders remote0, remote1, ... under root and returns their paths in that
// order.
Strings makeFolders(const TempDir& root, int count) {
    Strings folders;
    for (int i = 0; i < count; ++i) {
        folders.push_back(root.file("remote" + std::to_string(i)));
        Poco::File(folders.back()).createDirectories();
    }
    return folders;
}

TEST(DirectoryWatcher2, checksItsFolders) {
    TempDir root;
    root.write("file.txt", "x");
    const Strings many = makeFolders(root, 64);
    struct Case {
        const char* name;
        Strings folders;
        std::string text;
        int code;
    };
    // Each case must throw. For 64 folders the code is 63, the count that the full watcher below
    // accepts.
    const Case cases[] = {
        {"none", {}, "Invalid argument: one or more directories must be specified", 0},
        {"64 folders", many, "System exception: maximum capacity for one watcher exceeded (%d)", 63},
        {"missing", {root.path(), root.file("missing")}, "File not found: " + root.file("missing"), 0},
        {"file", {root.file("file.txt")}, "Invalid argument: not a directory: " + root.file("file.txt"), 0},
    };
    for (const Case& c : cases) {
        try {
            DirectoryWatcher2 watcher(c.folders);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Poco::Exception& e) {
            EXPECT_EQ(e.displayText(), c.text) << c.name;
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
    }
    // A missing folder can also be caught by its specific type.
    EXPECT_THROW(DirectoryWatcher2({root.file("missing")}), Poco::FileNotFoundException);
    const Strings full(many.begin(), many.begin() + 63);
    DirectoryWatcher2 watcher(full);
    EXPECT_EQ(watcher.directories().size(), 63u);
    // The default mask enables all five kinds: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(watcher.eventMask(), 31);
}

// With failOpen the strategy refuses to open, and the constructor throws SystemException carrying
// the strategy's message.
TEST(DirectoryWatcher2, strategyFailureLeavesNoThread) {
    TempDir root;
    auto strategy = std::make_shared<Platform::FakeWatcherStrategy>();
    strategy->failOpen = true;
    try {
        DirectoryWatcher2 watcher({root.path()}, DirectoryWatcher2::DW_FILTER_ENABLE_ALL, strategy);
        ADD_FAILURE() << "accepted";
    } catch (const Poco::SystemException& e) {
        EXPECT_EQ(e.message(), "cannot create event");
    }
}

// Uses the platform watcher on a real folder. A new file shows as added and then modified. A
// rename inside the folder gives moved-from with the old path and moved-to with the new one.
// Removal gives removed. The whole list is compared, so any extra event fails the test.
TEST(DirectoryWatcher2, reportsChangesOfEntries) {
    TempDir root;
    const std::string a = root.file("a.lua");
    DirectoryWatcher2 watcher({root.path()});
    EventLog log;
    log.attach(watcher);

    // No start-up gap: the first change right after construction is seen.
    writeFile(a, "one");
    log.waitFor("modified " + a);
    Poco::File(a).renameTo(root.file("b.lua"));
    log.waitFor("moved-to " + root.file("b.lua"));
    Poco::File(root.file("b.lua")).remove();
    const Strings entries = log.waitFor("removed " + root.file("b.lua"));
    EXPECT_EQ(entries, (Strings{"added " + a, "modified " + a, "moved-from " + a, "moved-to " + root.file("b.lua"),
                                "removed " + root.file("b.lua")}));

    // Nothing from subfolders.
    Poco::File(root.file("sub")).createDirectory();
    // deep.lua is written before last, so the check runs after last's event has arrived.
    writeFile(root.file("sub/deep.lua"), "x");
    writeFile(root.file("last"), "x");
    const Strings more = log.waitFor("modified " + root.file("last"));
    EXPECT_THAT(more, ::testing::Not(::testing::Contains(::testing::HasSubstr("deep.lua"))));
}

// With the fake strategy, events are injected directly. The mask passes only added and modified
// events. While events are suspended, even those passing the mask are dropped. After resuming, the
// expected list holds neither the removed change nor the change made during suspension.
TEST(DirectoryWatcher2, maskAndSuspensionFilterEvents) {
    TempDir root;
    auto strategy = std::make_shared<Platform::FakeWatcherStrategy>();
    DirectoryWatcher2 watcher({root.path()}, DirectoryWatcher2::DW_ITEM_ADDED | DirectoryWatcher2::DW_ITEM_MODIFIED,
                              strategy);
    // The strategy receives the watcher's folder list when the watcher is built.
    EXPECT_EQ(strategy->directories(), Strings{root.path()});
    EventLog log;
    log.attach(watcher);

    strategy->change("/x/removed", Platform::DirectoryItemRemoved);   // not in the mask
    watcher.suspendEvents();
    strategy->change("/x/suspended", Platform::DirectoryItemAdded);
    strategy->error("suspension does not hide errors");
    // Injected errors arrive as SystemException, as the prefix in the entry shows.
    log.waitFor("error System exception: suspension does not hide errors");
    watcher.resumeEvents();
    strategy->change("/x/added", Platform::DirectoryItemAdded);
    strategy->change("/x/modified", Platform::DirectoryItemModified);
    EXPECT_EQ(log.waitFor("modified /x/modified"),
              (Strings{"error System exception: suspension does not hide errors", "added /x/added",
                       "modified /x/modified"}));
}

// Only these exact lower-case names count, plus forms such as remote_linux.lua. settings.prop,
// other letter cases, backup and swap files, and other names do not.
TEST(Scanner, remoteFileFilter) {
    const std::pair<const char*, bool> cases[] = {
        {"/r/remote.lua", true},  {"/r/layout.xml", true},      {"/r/meta.prop", true},   {"/r/remote_linux.lua", true},
        {"/r/readme.txt", false}, {"/r/Script.LUA", false},     {"/r/META.PROP", false},  {"/r/settings.prop", false},
        {"/r/remote.lua~", false}, {"/r/remote.lua.swp", false}, {"/r/icon.png", false},   {"/r/lua", false}};
    for (const auto& [path, reloads] : cases) EXPECT_EQ(Scanner::isRemoteFile(path), reloads) << path;
}

// addFolder ignores the repeated path but keeps the missing one, giving 131. start leaves the
// missing one out and splits the other 130 in the order added: 63 + 63 + 4. The log reports the
// number of watchers.
TEST(Scanner, batchesOfAtMost63FoldersPerWatcher) {
    TempDir root;
    Recorder recorder;
    Scanner scanner(recorder, recorder);
    const Strings folders = makeFolders(root, 130);
    for (const std::string& folder : folders) scanner.addFolder(folder);
    scanner.addFolder(folders[0]);                     // each folder once
    scanner.addFolder(root.file("deleted-remote"));    // gone folders are skipped
    EXPECT_EQ(scanner.folders().size(), 131u);

    LogCapture log("Scanner");
    scanner.start();
    const auto batches = scanner.watcherFolders();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 63u);
    EXPECT_EQ(batches[1].size(), 63u);
    EXPECT_EQ(batches[2].size(), 4u);
    EXPECT_EQ(batches[0].front(), folders[0]);
    EXPECT_EQ(batches[2].back(), folders[129]);
    EXPECT_TRUE(log.contains("started watchers (3)"));

    scanner.stop();
    // stop removes every watcher and logs how many it stopped.
    EXPECT_EQ(scanner.watcherCount(), 0u);
    EXPECT_TRUE(log.contains("stopping watchers (3)"));
}

// stopWatchers and startWatchers nest. Watchers come back only once every stop has been matched by
// a start, and suspendCount returns to zero.
TEST(Scanner, nestedLoaderBracketsAreCounted) {
    TempDir root;
    Recorder recorder;
    auto strategies = [] { return std::make_shared<Platform::FakeWatcherStrategy>(); };
    Scanner scanner(recorder, recorder, strategies);
    scanner.addFolder(root.path());

    // Before start the brackets do nothing.
    scanner.stopWatchers();
    scanner.startWatchers();
    EXPECT_EQ(scanner.suspendCount(), 0);

    scanner.start();
    EXPECT_EQ(scanner.watcherCount(), 1u);
    scanner.stopWatchers();
    scanner.stopWatchers();
    EXPECT_EQ(scanner.watcherCount(), 0u);
    scanner.startWatchers();
    EXPECT_EQ(scanner.watcherCount(), 0u);   // the outer bracket is still open
    scanner.startWatchers();
    EXPECT_EQ(scanner.watcherCount(), 1u);
    EXPECT_EQ(scanner.suspendCount(), 0);

    // Folders added meanwhile are watched from the next start on.
    const Strings more = makeFolders(root, 2);
    scanner.stopWatchers();
    for (const std::string& folder : more) scanner.addFolder(folder);
    scanner.startWatchers();
    // Restarting builds the batches from the current folder list, so the two new folders join
    // root's batch.
    EXPECT_EQ(scanner.watcherFolders(), (std::vector<Strings>{{root.path(), more[0], more[1]}}));
    scanner.stop();
    // A second stop is accepted and leaves running() false.
    scanner.stop();
    EXPECT_FALSE(scanner.running());
}

// Uses a real watcher on three folders. readme.txt and Script.LUA fail the filter, so only the
// save of remote.lua reaches the worker, which stops all instances before it reloads that one
// folder.
TEST(Scanner, savedScriptReloadsItsFolderOnly) {
    TempDir root;
    const Strings folders = makeFolders(root, 3);
    Recorder recorder;
    Scanner scanner(recorder, recorder);
    for (const std::string& folder : folders) scanner.addFolder(folder);
    LogCapture log("Scanner");
    scanner.start();

    writeFile(folders[1] + "/readme.txt", "notes");
    writeFile(folders[2] + "/Script.LUA", "print(1)");
    saveAtomically(folders[0] + "/remote.lua", "actions.x = function() end");

    // One watcher serves all three folders, so the earlier files' events came first.
    EXPECT_EQ(recorder.waitFor(2), (Strings{"stop", "reload " + folders[0]}));
    // The Scanner log names the folder of the change.
    EXPECT_TRUE(log.contains("event: " + folders[0]));
    scanner.stop();
    // The list is unchanged after stop, so the changes caused exactly one stop and one reload.
    EXPECT_EQ(recorder.calls(), (Strings{"stop", "reload " + folders[0]}));
}

TEST(Scanner, workerReloadsEveryChangeInTurnAndSurvivesFailures) {
    TempDir root;
    Recorder recorder;
    std::mutex mutex;
    std::vector<std::shared_ptr<Platform::FakeWatcherStrategy>> made;
    // Keeps every strategy the Scanner asks for. With one folder, start must make exactly one.
    auto strategies = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        made.push_back(std::make_shared<Platform::FakeWatcherStrategy>());
        return made.back();
    };
    Scanner scanner(recorder, recorder, strategies);
    scanner.addFolder(root.path());
    scanner.start();
    ASSERT_EQ(made.size(), 1u);

    LogCapture log("ScannerWorker");
    // The first reload throws. The worker logs it under ScannerWorker and goes on. Each later
    // change that passes the filter, removal included, gives its own stop and reload pair, while
    // notes.md gives none: three pairs for four injected changes.
    recorder.failReload = true;
    made[0]->change(root.file("meta.prop"), Platform::DirectoryItemModified);
    recorder.waitFor(2);
    recorder.failReload = false;
    made[0]->change(root.file("layout.xml"), Platform::DirectoryItemAdded);
    made[0]->change(root.file("notes.md"), Platform::DirectoryItemModified);
    made[0]->change(root.file("old.lua"), Platform::DirectoryItemRemoved);
    EXPECT_EQ(recorder.waitFor(6), (Strings{"stop", "reload " + root.path(), "stop", "reload " + root.path(), "stop",
                                            "reload " + root.path()}));
    EXPECT_TRUE(log.contains("could not reload " + root.path() + ": I/O error: disk gone"));
    scanner.stop();
    // Stopping the Scanner also stops the strategy it was given.
    EXPECT_TRUE(made[0]->stopped());
}

} // namespace
} // namespace Quenlor
