/*
 * Keeps the registry in a single JSON file and sends every operation through read or change. Each
 * of these creates the folder, takes flock on a lock file beside the store, loads the whole tree
 * and hands it to a RegistryTree call inside a lambda. change writes back only when that lambda
 * reports a change, using store's temporary file, fsync and rename. Nothing is cached between
 * calls, so each call sees what any process last stored.
 */
#include "platform/linux/FileRegistry.h"

#include "platform/RegistryTree.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>

namespace Quenlor::Platform {

namespace {

// Holds flock on the lock file for its lifetime.
class StoreLock {
public:
    StoreLock(const std::string& path, bool exclusive) {
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (_fd < 0) throw Poco::FileAccessDeniedException("cannot open the registry lock " + path, std::strerror(errno));
        int result;
        do {
            // Blocks until the lock is granted, retrying whenever a signal interrupts the wait.
            result = ::flock(_fd, exclusive ? LOCK_EX : LOCK_SH);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(_fd);
            throw Poco::SystemException("cannot lock the registry " + path, std::strerror(error));
        }
    }
    ~StoreLock() { ::close(_fd); }   // closing releases the lock
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int _fd = -1;
};

void writeAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so the loop goes on from where it stopped until
        // everything is written.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Poco::WriteFileException(path, std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::unique_ptr<Registry> Registry::create(const std::string& dataFolder) {
    // The store is Registry.json inside dataFolder, whether or not dataFolder ends with a slash.
    return std::make_unique<FileRegistry>(Poco::Path(Poco::Path::forDirectory(dataFolder), "Registry.json").toString());
}

FileRegistry::FileRegistry(std::string file) : _file(std::move(file)) {}

bool FileRegistry::keyExists(const Key& key) {
    bool exists = false;
    read([&](const Json::Value& tree) { exists = RegistryTree::keyExists(tree, key); });
    return exists;
}

void FileRegistry::createKey(const Key& key) {
    change([&](Json::Value& tree) {
        // Returning false skips the write when the key already exists, so the file is left
        // untouched.
        if (RegistryTree::keyExists(tree, key)) return false;
        RegistryTree::createKey(tree, key);
        return true;
    });
}

void FileRegistry::deleteKey(const Key& key) {
    change([&](Json::Value& tree) { return RegistryTree::deleteKey(tree, key); });
}

std::vector<std::string> FileRegistry::subKeys(const Key& key) {
    std::vector<std::string> names;
    read([&](const Json::Value& tree) { names = RegistryTree::subKeys(tree, key); });
    return names;
}

std::vector<std::string> FileRegistry::valueNames(const Key& key) {
    std::vector<std::string> names;
    read([&](const Json::Value& tree) { names = RegistryTree::valueNames(tree, key); });
    return names;
}

bool FileRegistry::getValue(const Key& key, const std::string& name, Value& value) {
    bool found = false;
    read([&](const Json::Value& tree) { found = RegistryTree::getValue(tree, key, name, value); });
    return found;
}

void FileRegistry::setValue(const Key& key, const std::string& name, const Value& value) {
    change([&](Json::Value& tree) {
        RegistryTree::setValue(tree, key, name, value);
        return true;
    });
}

bool FileRegistry::deleteValue(const Key& key, const std::string& name) {
    bool deleted = false;
    // The assignment is also the return value, so the file is rewritten only when a value was
    // actually removed.
    change([&](Json::Value& tree) { return deleted = RegistryTree::deleteValue(tree, key, name); });
    return deleted;
}

void FileRegistry::read(const std::function<void(const Json::Value&)>& f) {
    // The folder is needed even for reads, because the lock file is created inside it.
    Poco::File(Poco::Path(_file).parent()).createDirectories();
    StoreLock lock(_file + ".lock", false);
    f(load());
}

void FileRegistry::change(const std::function<bool(Json::Value&)>& f) {
    Poco::File(Poco::Path(_file).parent()).createDirectories();
    // Each StoreLock opens the lock file anew, and flock locks belong to each opened file, so two
    // changes in one process also wait for each other.
    StoreLock lock(_file + ".lock", true);
    Json::Value tree = load();
    if (f(tree)) store(tree);
}

Json::Value FileRegistry::load() const {
    const int fd = ::open(_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A store that has not been written yet reads as RegistryTree's initial tree.
        if (errno == ENOENT) return RegistryTree::initial();
        throw Poco::OpenFileException(_file, std::strerror(errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Poco::ReadFileException(_file, std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A file that is empty or holds only whitespace also counts as a fresh store.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return RegistryTree::initial();

    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value tree;
    std::string errors;
    std::istringstream in(text);
    // A damaged store throws here, so change never reaches store and the file keeps its contents.
    if (!Json::parseFromStream(builder, in, &tree, &errors) || !tree.isObject())
        throw Poco::DataFormatException("the registry store is damaged and is left as it is", _file);
    return tree;
}

void FileRegistry::store(const Json::Value& tree) const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, tree) + "\n";
    // The pid keeps temporary names apart between processes. Within one process, the exclusive
    // lock held by change keeps writers apart.
    const std::string temp = _file + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw Poco::CreateFileException(temp, std::strerror(errno));
    try {
        writeAll(fd, text, temp);
        // The data reaches the disk before the rename makes it the store.
        if (::fsync(fd) != 0) throw Poco::WriteFileException(temp, std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    // rename replaces the store in one step, so the file always holds either the old tree or the
    // new one.
    if (::rename(temp.c_str(), _file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw Poco::WriteFileException(_file, std::strerror(error));
    }
}

} // namespace Quenlor::Platform
