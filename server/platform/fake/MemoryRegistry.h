#pragma once
// An in-memory registry for tests: a fresh one holds what a fresh store holds.

#include "platform/Registry.h"

#include <json/json.h>

#include <mutex>

namespace Quenlor::Platform {

class MemoryRegistry : public Registry {
public:
    MemoryRegistry();

    bool keyExists(const Key& key) override;
    void createKey(const Key& key) override;
    void deleteKey(const Key& key) override;
    std::vector<std::string> subKeys(const Key& key) override;
    std::vector<std::string> valueNames(const Key& key) override;
    bool getValue(const Key& key, const std::string& name, Value& value) override;
    void setValue(const Key& key, const std::string& name, const Value& value) override;
    bool deleteValue(const Key& key, const std::string& name) override;

    // The whole tree, as the file store would write it.
    Json::Value tree() const;

private:
    mutable std::mutex _mutex;
    Json::Value _tree;
};

} // namespace Quenlor::Platform
