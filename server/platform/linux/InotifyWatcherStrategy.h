#pragma once
// Folder watching with inotify: one inotify descriptor for all folders, an eventfd to stop.

#include "platform/DirectoryWatcherStrategy.h"

#include <map>

namespace Quenlor::Platform {

class InotifyWatcherStrategy : public DirectoryWatcherStrategy {
public:
    InotifyWatcherStrategy() = default;
    ~InotifyWatcherStrategy() override;

    void open(const std::vector<std::string>& directories, int mask) override;
    void run(const ChangeHandler& onChange, const ErrorHandler& onError) override;
    void stop() override;

private:
    void close();

    int _inotify = -1;
    int _stopEvent = -1;
    int _mask = 0;
    std::map<int, std::string> _folders;   // watch descriptor -> folder
};

} // namespace Quenlor::Platform
