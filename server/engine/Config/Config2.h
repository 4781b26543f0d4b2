#pragma once
// Config2: the settings document. A defaults tree built in code, overlaid with the members stored in
// the settings file. Only values that differ from the defaults are stored; every member named
// "password", at any depth, is stored encrypted. The trees are guarded by a reader-writer lock:
// HTTP threads write while transports read.

#include <Poco/Crypto/Cipher.h>
#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor {

class Config2 {
public:
    // Stands for a set password in the document given to the web manager.
    static const char* const PASSWORD_PLACEHOLDER;
    // Passphrase of the password cipher when QUENLOR_CONFIG_PASSPHRASE is not set; existing files use it.
    static const char* const DEFAULT_PASSPHRASE;

    Config2();
    virtual ~Config2();
    Config2(const Config2&) = delete;
    Config2& operator=(const Config2&) = delete;

    void setFilePath(const std::string& path);
    std::string filePath() const;

    // current = defaults merged with the file; passwords decrypted. A missing, unreadable or
    // malformed file leaves the defaults; a malformed one is kept as "<file>.bad" first (the newest
    // replaces an older one), so no later save loses what the user wrote. A password that does not
    // decrypt (the passphrase changed) reads as empty, is logged once, and is kept as stored.
    void load();
    // Writes the difference from the defaults, passwords encrypted, replacing the file atomically.
    // A password that did not decrypt on load is written back exactly as it was stored, unless it was
    // set anew meanwhile.
    void save() const;
    // The whole document with set passwords masked by the placeholder.
    std::string toText() const;
    // Applies a (partial) document from the web manager; placeholders keep the stored passwords.
    // Returns false (and changes nothing) when the text is not valid JSON.
    bool updateFromText(const std::string& text);
    // Called after updateFromText with the applied difference.
    virtual void changed(const Json::Value& difference);

    // Generic access by dotted key ("interfaces.tcp.port"); a missing member reads as null.
    Json::Value get(const std::string& key) const;
    void set(const std::string& key, const Json::Value& value);
    void remove(const std::string& key);
    // Writes a value into the defaults tree (the engine's run-time defaults) and into current
    // where current still holds the old default.
    void setDefault(const std::string& key, const Json::Value& value);

    bool getBool(const std::string& key, bool fallback = false) const;
    int getInt(const std::string& key, int fallback = 0) const;
    int64_t getInt64(const std::string& key, int64_t fallback = 0) const;
    std::string getString(const std::string& key, const std::string& fallback = std::string()) const;
    // A list of texts from an array of texts; a non-array yields an empty list.
    std::vector<std::string> getStringList(const std::string& key) const;

    Json::Value defaults() const;
    Json::Value current() const;

    // The tree helpers, public for the tests and the web manager.
    static void merge(Json::Value& target, const Json::Value& source);
    static Json::Value diff(const Json::Value& base, const Json::Value& changed);

protected:
    Json::Value& defaultsTree() { return _defaults; }   // for the constructor of a derived class
    void resetToDefaults();                              // current = defaults

private:
    std::string encrypt(const std::string& plain) const;
    std::string decrypt(const std::string& encrypted) const;
    template <class F> static void walkPasswords(Json::Value& value, F&& f);
    // Keeps a malformed settings file beside it as "<file>.bad".
    void keepBadFile(const std::string& reason) const;

    // A place in the document: member names and array indexes from the root.
    using Place = std::vector<Json::Value>;
    // Passwords of the file that did not decrypt, by their place, as they were stored.
    struct Undecrypted {
        Place place;
        std::string stored;
    };

    mutable Poco::RWLock _lock;
    Json::Value _defaults{Json::objectValue};
    Json::Value _current{Json::objectValue};
    std::string _filePath;
    std::vector<Undecrypted> _undecrypted;   // under _lock
    mutable Poco::FastMutex _cipherMutex;
    mutable Poco::Crypto::Cipher::Ptr _cipher;
};

} // namespace Quenlor
