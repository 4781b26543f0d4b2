/*
 * An in-memory registry for tests. It holds one JSON tree and passes every registry call to
 * RegistryTree under a single mutex, so concurrent test threads see each change whole. The tree
 * never leaves the object except as a copy through tree(). That copy lets tests compare the stored
 * layout with what the file store writes.
 */
#include "platform/fake/MemoryRegistry.h"

#include "platform/RegistryTree.h"

namespace Quenlor::Platform {

// Starting from the initial tree means HKEY_CURRENT_USER\Software and HKEY_LOCAL_MACHINE\SOFTWARE
// exist before any call.
MemoryRegistry::MemoryRegistry() : _tree(RegistryTree::initial()) {}

bool MemoryRegistry::keyExists(const Key& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    return RegistryTree::keyExists(_tree, key);
}

void MemoryRegistry::createKey(const Key& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    RegistryTree::createKey(_tree, key);
}

void MemoryRegistry::deleteKey(const Key& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The removal result is discarded, so deleting a missing key is silent.
    RegistryTree::deleteKey(_tree, key);
}

std::vector<std::string> MemoryRegistry::subKeys(const Key& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    return RegistryTree::subKeys(_tree, key);
}

std::vector<std::string> MemoryRegistry::valueNames(const Key& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    return RegistryTree::valueNames(_tree, key);
}

bool MemoryRegistry::getValue(const Key& key, const std::string& name, Value& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    return RegistryTree::getValue(_tree, key, name, value);
}

void MemoryRegistry::setValue(const Key& key, const std::string& name, const Value& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    RegistryTree::setValue(_tree, key, name, value);
}

bool MemoryRegistry::deleteValue(const Key& key, const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    return RegistryTree::deleteValue(_tree, key, name);
}

Json::Value MemoryRegistry::tree() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // The tree is returned by value while the lock is held, so the caller's copy cannot race later
    // writes.
    return _tree;
}

} // namespace Quenlor::Platform
