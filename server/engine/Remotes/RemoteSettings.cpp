/*
 * Keeps one remote's settings as a key-to-text map behind a mutex, and moves that map to and from
 * a property file through PropertyFile. Each accessor holds the mutex only for its own step. load
 * parses outside the lock and save formats outside it, so only the swap or the copy of the whole
 * map happens under the lock. save writes a temporary file in the target's folder and then renames
 * it over the target.
 */
#include "Remotes/RemoteSettings.h"

#include "Remotes/PropertyFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <fstream>
#include <sstream>

namespace Quenlor {

// Reads through other.entries() so the other store's mutex is held while copying; the new object's
// own mutex is default-constructed, never copied.
RemoteSettings::RemoteSettings(const RemoteSettings& other) : _entries(other.entries()) {}

RemoteSettings& RemoteSettings::operator=(const RemoteSettings& other) {
    if (this != &other) {
        // The copy is taken before this store's mutex is locked, so the two mutexes are never held
        // at once and a = b and b = a on two threads cannot deadlock.
        Entries copy = other.entries();
        Poco::FastMutex::ScopedLock lock(_mutex);
        _entries = std::move(copy);
    }
    return *this;
}

void RemoteSettings::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Poco::OpenFileException(path);
    Entries entries;
    // Parsed into a local map that replaces the entries only after the stream check, so a bad read
    // leaves the previous entries in place.
    PropertyFile::read(in, entries);
    if (in.bad()) throw Poco::ReadFileException(path);
    Poco::FastMutex::ScopedLock lock(_mutex);
    _entries = std::move(entries);
}

void RemoteSettings::save(const std::string& path) const {
    std::ostringstream text;
    PropertyFile::write(text, entries());

    Poco::Path target(path);
    std::string folder = target.parent().toString();
    // A bare file name such as "settings.prop" has an empty parent; "." then puts the temporary
    // file in the working folder, beside the target.
    if (folder.empty()) folder = ".";
    // The temporary file sits in the same folder as the target, so the rename does not cross file
    // systems.
    const std::string temp = Poco::TemporaryFile::tempName(folder);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw Poco::CreateFileException(path);
        const std::string content = text.str();
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        // On a failed write the partial temporary file is removed before throwing, so the target
        // file is never touched.
        if (!out) {
            out.close();
            Poco::File(temp).remove();
            throw Poco::WriteFileException(path);
        }
    }
    try {
        Poco::File(temp).renameTo(path);
    } catch (const Poco::Exception& e) {
        // A failure while cleaning up is swallowed so that the rename's error, not the cleanup's,
        // is the one reported.
        try {
            Poco::File(temp).remove();
        } catch (...) {
        }
        throw Poco::WriteFileException(path, e.displayText());
    }
}

std::string RemoteSettings::get(const std::string& key, const std::string& defaultValue) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    auto it = _entries.find(key);
    return it == _entries.end() ? defaultValue : it->second;
}

bool RemoteSettings::has(const std::string& key) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _entries.count(key) != 0;
}

void RemoteSettings::set(const std::string& key, const std::string& value) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _entries[key] = value;
}

void RemoteSettings::remove(const std::string& key) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _entries.erase(key);
}

void RemoteSettings::clear() {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _entries.clear();
}

RemoteSettings::Entries RemoteSettings::entries() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _entries;
}

std::size_t RemoteSettings::size() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _entries.size();
}

} // namespace Quenlor
