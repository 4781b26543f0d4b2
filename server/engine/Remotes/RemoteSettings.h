#pragma once
// The settings store of one remote: an ordered map of key to value text, kept in its settings.prop.

#include <Poco/Mutex.h>

#include <map>
#include <string>

namespace Quenlor {

class RemoteSettings {
public:
    using Entries = std::map<std::string, std::string>;

    RemoteSettings() = default;
    RemoteSettings(const RemoteSettings& other);
    RemoteSettings& operator=(const RemoteSettings& other);

    // Replaces the entries with those of the file; throws Poco::OpenFileException when it cannot be
    // opened, and then keeps the entries it had.
    void load(const std::string& path);

    // Rewrites the file from the entries: a temporary file beside it, then renamed over it. Throws
    // Poco::CreateFileException or Poco::WriteFileException, leaving the previous file as it was.
    void save(const std::string& path) const;

    std::string get(const std::string& key, const std::string& defaultValue = std::string()) const;
    bool has(const std::string& key) const;
    void set(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    void clear();
    Entries entries() const;
    std::size_t size() const;

private:
    // Scripts (event loop) and the web manager reach the same store from different threads.
    mutable Poco::FastMutex _mutex;
    Entries _entries;
};

} // namespace Quenlor
