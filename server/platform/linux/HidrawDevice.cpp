// The virtual HID device on Linux: a hidraw node whose HID id carries the vendor and product and whose
// report descriptor starts with the vendor usage page and usage; reports are written to the node. The
// named lock is a file lock: Global names in /tmp, Local names in the user's runtime folder.

#include "platform/HidDevice.h"

#include <Poco/Environment.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace Quenlor::Platform {

namespace {

// A file that cannot be opened gives no text, and the matchers below reject that.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "HID_ID=0003:00009512:00009512" in the device's uevent.
bool idsMatch(const std::string& uevent, std::uint16_t vendor, std::uint16_t product) {
    std::istringstream lines(uevent);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned bus = 0, v = 0, p = 0;
        // The first HID_ID line decides; the bus number is read but ignored.
        // "HID_ID=0003:00009512:00009512" gives vendor and product 0x9512.
        if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &v, &p) == 3) return v == vendor && p == product;
    }
    return false;
}

// The first usage page and usage of the report descriptor (its top-level collection).
bool usageMatches(const std::string& descriptor, std::uint16_t usagePage, std::uint16_t usage) {
    int page = -1, first = -1;
    for (std::size_t i = 0; i < descriptor.size();) {
        const auto prefix = static_cast<unsigned char>(descriptor[i]);
        // The low two bits of a short item's prefix give its data size, where code 3 means 4
        // bytes.
        std::size_t size = prefix & 3;
        if (size == 3) size = 4;
        // A truncated item ends the scan, keeping whatever was found so far.
        if (i + 1 + size > descriptor.size()) break;
        unsigned value = 0;
        // Item data is little-endian, so the bytes 00 FF give 0xFF00.
        for (std::size_t b = 0; b < size; ++b) value |= static_cast<unsigned>(static_cast<unsigned char>(descriptor[i + 1 + b])) << (8 * b);
        const unsigned tag = prefix & 0xFC;
        // Only the first usage page and the first usage are kept. For example, 06 00 FF sets page
        // 0xFF00, 09 01 sets usage 1, and then A1 01 stops the scan.
        if (tag == 0x04 && page < 0) page = static_cast<int>(value);
        if (tag == 0x08 && first < 0) first = static_cast<int>(value);
        if (tag == 0xA0) break;   // the collection begins: its usage is known
        i += 1 + size;
    }
    return page == usagePage && first == usage;
}

class HidrawDevice : public HidDevice {
public:
    ~HidrawDevice() override { close(); }

    bool prepare(std::string&) override { return true; }

    bool open(std::uint16_t vendor, std::uint16_t product, std::uint16_t usagePage, std::uint16_t usage) override {
        // Any node already held is closed first, so a failed open leaves the device closed.
        close();
        const std::string root = "/sys/class/hidraw/";
        DIR* folder = opendir(root.c_str());
        if (!folder) return false;
        std::vector<std::string> nodes;
        while (dirent* entry = readdir(folder))
            if (std::string(entry->d_name).rfind("hidraw", 0) == 0) nodes.emplace_back(entry->d_name);
        closedir(folder);
        // Nodes are tried in readdir order, and the first one that matches and opens is kept.
        for (const std::string& node : nodes) {
            if (!idsMatch(readText(root + node + "/device/uevent"), vendor, product)) continue;
            if (!usageMatches(readText(root + node + "/device/report_descriptor"), usagePage, usage)) continue;
            const int fd = ::open(("/dev/" + node).c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;   // a node that does not open is skipped
            _fd = fd;
            return true;
        }
        return false;
    }

    bool isOpen() const override { return _fd >= 0; }
    // Always 0; this device reports no version.
    std::uint16_t version() const override { return 0; }

    bool write(const std::uint8_t* report, std::size_t size) override {
        if (_fd < 0) return false;
        // Returns true only when the whole report goes out in one write.
        return ::write(_fd, report, size) == static_cast<ssize_t>(size);
    }

    void close() override {
        if (_fd >= 0) ::close(_fd);
        // Reset every time, so close can run again, as the destructor and open both do.
        _fd = -1;
    }

private:
    int _fd = -1;
};

class FileLock : public NamedLock {
public:
    explicit FileLock(int fd) : _fd(fd) {}
    ~FileLock() override { ::close(_fd); }
    bool lock() override {
        // Waits for the exclusive lock, retrying when a signal interrupts; any other error fails
        // the lock.
        while (flock(_fd, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    void unlock() override { flock(_fd, LOCK_UN); }

private:
    int _fd;
};

// "Global\Foo" and a plain "Foo" both give /tmp/Foo.lock. "Local\Foo" gives Foo.lock in
// XDG_RUNTIME_DIR, or /tmp/1000-Foo.lock for uid 1000 when that variable is unset.
std::string lockPath(const std::string& name) {
    std::string folder = "/tmp/";
    std::string base = name;
    if (name.rfind("Local\\", 0) == 0) {
        base = name.substr(6);
        const std::string runtime = Poco::Environment::get("XDG_RUNTIME_DIR", "");
        folder = runtime.empty() ? "/tmp/" + std::to_string(getuid()) + "-" : runtime + "/";
    } else if (name.rfind("Global\\", 0) == 0) {
        base = name.substr(7);
    }
    return folder + base + ".lock";
}

NamedLock::Result resultOf(int error) {
    // Maps the errno left by open onto the lock results; anything not listed becomes Failed.
    if (error == ENOENT) return NamedLock::Result::NotFound;
    if (error == EEXIST) return NamedLock::Result::AlreadyExists;
    if (error == EACCES || error == EPERM) return NamedLock::Result::AccessDenied;
    return NamedLock::Result::Failed;
}

} // namespace

std::unique_ptr<HidDevice> HidDevice::create() { return std::make_unique<HidrawDevice>(); }

std::unique_ptr<NamedLock> NamedLock::open(const std::string& name, Result& result) {
    // Without O_CREAT, a lock that nobody has created yet gives NotFound.
    const int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        result = resultOf(errno);
        return nullptr;
    }
    result = Result::Done;
    return std::make_unique<FileLock>(fd);
}

std::unique_ptr<NamedLock> NamedLock::create(const std::string& name, Result& result) {
    // shared by every user, like the machine-wide lock it stands for
    const int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes a second create fail with AlreadyExists instead of sharing the existing file.
    if (fd < 0) {
        result = resultOf(errno);
        return nullptr;
    }
    // Applies 0666 again because the umask can narrow the mode passed to open.
    fchmod(fd, 0666);
    result = Result::Done;
    return std::make_unique<FileLock>(fd);
}

} // namespace Quenlor::Platform
