#pragma once
// RegistryTree: the registry's keys and values as one JSON document, shared by the stores that keep
// the registry themselves (the Linux file and the in-memory store of the tests). A person can read it:
//   { "HKEY_CURRENT_USER": { "keys": { "Software": { "keys": {...},
//       "values": { "Name": { "type": "REG_SZ", "data": "text" } } } } } }
// Numbers are JSON numbers, binary data hexadecimal text.

#include "platform/Registry.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace Quenlor::Platform {

class RegistryTree {
public:
    // The tree of a fresh store: HKEY_CURRENT_USER\Software and HKEY_LOCAL_MACHINE\SOFTWARE exist.
    static Json::Value initial();

    static bool keyExists(const Json::Value& tree, const Registry::Key& key);
    static void createKey(Json::Value& tree, const Registry::Key& key);
    // True when something was removed.
    static bool deleteKey(Json::Value& tree, const Registry::Key& key);
    static std::vector<std::string> subKeys(const Json::Value& tree, const Registry::Key& key);
    static std::vector<std::string> valueNames(const Json::Value& tree, const Registry::Key& key);
    static bool getValue(const Json::Value& tree, const Registry::Key& key, const std::string& name, Registry::Value& value);
    static void setValue(Json::Value& tree, const Registry::Key& key, const std::string& name, const Registry::Value& value);
    static bool deleteValue(Json::Value& tree, const Registry::Key& key, const std::string& name);

    // "REG_SZ" for TypeString and so on; "" for TypeNone.
    static std::string typeName(Registry::Type type);
    // TypeNone for a name it does not know.
    static Registry::Type typeFromName(const std::string& name);
};

} // namespace Quenlor::Platform
