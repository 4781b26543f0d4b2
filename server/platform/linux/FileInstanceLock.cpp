// On Linux the instance lock is an exclusive flock on "Server.lock" in the data folder; the system
// releases it when the process ends, however it ends.

#include "platform/InstanceLock.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Quenlor::Platform {

InstanceLock::~InstanceLock() = default;

namespace {

class FileInstanceLock : public InstanceLock {
public:
    explicit FileInstanceLock(int fd) : _fd(fd) {}
    ~FileInstanceLock() override {
        flock(_fd, LOCK_UN);
        close(_fd);
    }

private:
    int _fd;
};

} // namespace

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "Server.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Poco::CreateFileException(path);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileInstanceLock>(fd);
}

} // namespace Quenlor::Platform
