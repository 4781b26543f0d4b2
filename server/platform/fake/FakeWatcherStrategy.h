#pragma once
// A folder-watching strategy for tests: changes and errors are injected by hand.

#include "platform/DirectoryWatcherStrategy.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace Quenlor::Platform {

class FakeWatcherStrategy : public DirectoryWatcherStrategy {
public:
    void open(const std::vector<std::string>& directories, int mask) override;
    void run(const ChangeHandler& onChange, const ErrorHandler& onError) override;
    void stop() override;

    // Delivered on the watcher's thread (when the mask selects the kind), in the order given.
    void change(const std::string& path, DirectoryChange kind);
    void error(const std::string& message);

    std::vector<std::string> directories() const;
    int mask() const;
    bool stopped() const;

    // Makes the next open() fail with Poco::SystemException("cannot create event").
    bool failOpen = false;

private:
    struct Item {
        std::string path;
        DirectoryChange kind;
        bool isError;
    };
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Item> _items;
    std::vector<std::string> _directories;
    int _mask = 0;
    bool _stopped = false;
};

} // namespace Quenlor::Platform
