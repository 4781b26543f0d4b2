#pragma once
// FileRegistry: the registry kept in one JSON file (RegistryTree's form). Every operation reads the
// file afresh under a lock file beside it (shared for reads, exclusive for changes), so several
// servers and instances may use one store; a change is written to a temporary file and renamed over
// the store, so a crash never leaves half a store. A damaged store is never overwritten.

#include "platform/Registry.h"

#include <json/json.h>

#include <functional>
#include <string>

namespace Quenlor::Platform {

class FileRegistry : public Registry {
public:
    // file: the store; its folder is created when missing. The lock file is file + ".lock".
    explicit FileRegistry(std::string file);

    bool keyExists(const Key& key) override;
    void createKey(const Key& key) override;
    void deleteKey(const Key& key) override;
    std::vector<std::string> subKeys(const Key& key) override;
    std::vector<std::string> valueNames(const Key& key) override;
    bool getValue(const Key& key, const std::string& name, Value& value) override;
    void setValue(const Key& key, const std::string& name, const Value& value) override;
    bool deleteValue(const Key& key, const std::string& name) override;

    const std::string& file() const { return _file; }

private:
    // Runs f on the stored tree under the shared lock.
    void read(const std::function<void(const Json::Value&)>& f);
    // Runs f on the stored tree under the exclusive lock; writes the tree back when f returns true.
    void change(const std::function<bool(Json::Value&)>& f);
    Json::Value load() const;
    void store(const Json::Value& tree) const;

    std::string _file;
};

} // namespace Quenlor::Platform
