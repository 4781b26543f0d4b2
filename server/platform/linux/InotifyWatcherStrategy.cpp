/*
 * Watches a fixed set of directories with one inotify descriptor, and wakes its blocking loop
 * through an eventfd. open must come first: it creates both descriptors, adds one watch per
 * directory and remembers each watch's folder. run then polls both until stop signals the eventfd,
 * turning each inotify record into onChange calls filtered by the requested mask. close releases
 * both descriptors and forgets the folders.
 */
#include "platform/linux/InotifyWatcherStrategy.h"

#include <Poco/Error.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Quenlor::Platform {

namespace {

std::string lastError() { return Poco::Error::getMessage(errno); }

} // namespace

std::unique_ptr<DirectoryWatcherStrategy> createDirectoryWatcherStrategy() {
    return std::make_unique<InotifyWatcherStrategy>();
}

InotifyWatcherStrategy::~InotifyWatcherStrategy() { close(); }

void InotifyWatcherStrategy::close() {
    // Each descriptor is closed only when held and then reset, so close can run twice, as happens
    // with a failed open followed by the destructor.
    if (_inotify >= 0) ::close(_inotify);
    if (_stopEvent >= 0) ::close(_stopEvent);
    _inotify = _stopEvent = -1;
    _folders.clear();
}

void InotifyWatcherStrategy::open(const std::vector<std::string>& directories, int mask) {
    _mask = mask;
    // Created first, so if this fails there is nothing else to release.
    _stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_stopEvent < 0) throw Poco::SystemException("cannot create event", lastError());
    _inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (_inotify < 0) {
        const std::string error = lastError();
        close();
        throw Poco::SystemException("cannot watch directories", error);
    }
    // IN_ONLYDIR makes inotify_add_watch fail for a path that is not a directory.
    uint32_t events = IN_ONLYDIR;
    if (mask & DirectoryItemAdded) events |= IN_CREATE;
    if (mask & DirectoryItemRemoved) events |= IN_DELETE;
    if (mask & DirectoryItemModified) events |= IN_MODIFY;
    if (mask & DirectoryItemMovedFrom) events |= IN_MOVED_FROM;
    if (mask & DirectoryItemMovedTo) events |= IN_MOVED_TO;
    for (const std::string& directory : directories) {
        // Added here, on the caller's thread, so nothing changed after open() returns is missed.
        const int watch = ::inotify_add_watch(_inotify, directory.c_str(), events);
        if (watch < 0) {
            const std::string error = directory + ": " + lastError();
            close();
            throw Poco::SystemException("cannot watch directory", error);
        }
        std::string folder = directory;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        _folders[watch] = folder;
    }
}

void InotifyWatcherStrategy::stop() {
    if (_stopEvent < 0) return;
    const uint64_t one = 1;
    // The counter is never read back, so after stop every later run returns at once until close
    // and open.
    [[maybe_unused]] const ssize_t written = ::write(_stopEvent, &one, sizeof one);
}

void InotifyWatcherStrategy::run(const ChangeHandler& onChange, const ErrorHandler& onError) {
    if (_inotify < 0 || _stopEvent < 0) return;
    // Aligned so that records read into it can be accessed as inotify_event.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{_stopEvent, POLLIN, 0}, {_inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            onError(Poco::SystemException("failed to wait for directory changes", lastError()));
            continue;
        }
        // The stop signal is checked before changes, so changes still pending are dropped when
        // stopping.
        if (fds[0].revents) return;
        if (!(fds[1].revents & POLLIN)) continue;

        const ssize_t length = ::read(_inotify, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            onError(Poco::SystemException("failed to read directory changes", lastError()));
            continue;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            // Each record is the fixed header plus len bytes of name, so the offset moves past
            // both.
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                onError(Poco::SystemException("directory changes were lost"));
                continue;
            }
            const auto folder = _folders.find(event->wd);
            // Records without a name, which concern the watched folder itself, and watches missing
            // from the map produce no change.
            if (folder == _folders.end() || event->len == 0) continue;
            const std::string path = folder->second + "/" + event->name;
            // One record can carry several bits, so each matching kind gets its own onChange call.
            if ((event->mask & IN_CREATE) && (_mask & DirectoryItemAdded)) onChange(path, DirectoryItemAdded);
            if ((event->mask & IN_DELETE) && (_mask & DirectoryItemRemoved)) onChange(path, DirectoryItemRemoved);
            if ((event->mask & IN_MODIFY) && (_mask & DirectoryItemModified)) onChange(path, DirectoryItemModified);
            if ((event->mask & IN_MOVED_FROM) && (_mask & DirectoryItemMovedFrom))
                onChange(path, DirectoryItemMovedFrom);
            if ((event->mask & IN_MOVED_TO) && (_mask & DirectoryItemMovedTo)) onChange(path, DirectoryItemMovedTo);
        }
    }
}

} // namespace Quenlor::Platform
