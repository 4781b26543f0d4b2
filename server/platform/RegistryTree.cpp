/*
 * Keeps a registry as a jsoncpp tree. Each root is a member of the top object, and each key is an
 * object whose "keys" member holds sub-keys and whose "values" member holds values as objects with
 * a "type" name and "data". Lookups try the exact name first and then a case-insensitive match, so
 * stored names keep the case they were made with. The reading functions take the tree as const,
 * while makeKey builds the missing keys for createKey and setValue. Numbers are stored as unsigned
 * 64-bit integers and cut to 32 bits when a DWORD type is read.
 */
#include "platform/RegistryTree.h"

#include <Poco/Exception.h>
#include <Poco/UTF8String.h>

namespace Quenlor::Platform {

namespace {

// The member of object whose name equals name without regard to case; its exact name in found.
const Json::Value* findMember(const Json::Value& object, const std::string& name, std::string* found = nullptr) {
    // A null, number or array has no members; a key without a "keys" member passes null here.
    if (!object.isObject()) return nullptr;
    // The exact match comes first, so when both "Run" and "run" exist, asking for "run" finds
    // "run" itself.
    if (const Json::Value* exact = object.find(name.data(), name.data() + name.size())) {
        if (found) *found = name;
        return exact;
    }
    // Otherwise the first member in iteration order that matches while ignoring case is used: with
    // "Software" stored, asking for "SOFTWARE" returns it and reports "Software" in found.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (Poco::UTF8::icompare(it.name(), name) == 0) {
            if (found) *found = it.name();
            return &*it;
        }
    }
    return nullptr;
}

// This is the mutable twin; the pointer returned points into object, which the caller holds as
// non-const.
Json::Value* findMember(Json::Value& object, const std::string& name, std::string* found = nullptr) {
    return const_cast<Json::Value*>(findMember(static_cast<const Json::Value&>(object), name, found));
}

// Walks the root, then each path part through the "keys" member of the node before it; any missing
// step gives null.
const Json::Value* findKey(const Json::Value& tree, const Registry::Key& key) {
    const Json::Value* node = findMember(tree, key.root);
    for (const std::string& part : key.path) {
        if (!node) return nullptr;
        node = findMember((*node)["keys"], part);
    }
    // A matching member that is not an object, such as a stray number, does not count as a key.
    return node && node->isObject() ? node : nullptr;
}

Json::Value* findKey(Json::Value& tree, const Registry::Key& key) {
    return const_cast<Json::Value*>(findKey(static_cast<const Json::Value&>(tree), key));
}

// Creates every missing step of key and returns the key's node. A step that exists under another
// letter case is reused with its stored name, so asking for "software" reaches "Software".
Json::Value& makeKey(Json::Value& tree, const Registry::Key& key) {
    // A null or other non-object tree is replaced by an empty object, and whatever it held is
    // dropped.
    if (!tree.isObject()) tree = Json::Value(Json::objectValue);
    std::string name;
    Json::Value* node = findMember(tree, key.root, &name);
    // A match that is not an object is not reused: a new empty object is made under the requested
    // spelling.
    if (!node || !node->isObject()) node = &(tree[key.root] = Json::Value(Json::objectValue));
    for (const std::string& part : key.path) {
        // Non-const operator[] adds "keys" when it is missing, and a non-object value there is
        // replaced.
        Json::Value& keys = (*node)["keys"];
        if (!keys.isObject()) keys = Json::Value(Json::objectValue);
        Json::Value* child = findMember(keys, part);
        if (!child || !child->isObject()) child = &(keys[part] = Json::Value(Json::objectValue));
        node = child;
    }
    return *node;
}

// Gives the member names in iteration order, or an empty list for null or any non-object.
std::vector<std::string> memberNames(const Json::Value& object) {
    std::vector<std::string> names;
    if (object.isObject())
        for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.name());
    return names;
}

// These three types keep their value in Value::number rather than in text.
bool isNumberType(Registry::Type type) {
    return type == Registry::TypeDWord || type == Registry::TypeDWordBigEndian || type == Registry::TypeQWord;
}

} // namespace

// A fresh store holds HKEY_CURRENT_USER\Software and HKEY_LOCAL_MACHINE\SOFTWARE; any other root
// appears only when first written.
Json::Value RegistryTree::initial() {
    Json::Value tree(Json::objectValue);
    makeKey(tree, {"HKEY_CURRENT_USER", {"Software"}});
    makeKey(tree, {"HKEY_LOCAL_MACHINE", {"SOFTWARE"}});
    return tree;
}

bool RegistryTree::keyExists(const Json::Value& tree, const Registry::Key& key) {
    // With an empty path, any root name, even one missing from the tree, is reported as existing.
    return key.path.empty() || findKey(tree, key) != nullptr;   // a root always exists
}

void RegistryTree::createKey(Json::Value& tree, const Registry::Key& key) { makeKey(tree, key); }

bool RegistryTree::deleteKey(Json::Value& tree, const Registry::Key& key) {
    if (key.path.empty()) {
        // A root stays; what is below it goes.
        Json::Value* root = findMember(tree, key.root);
        // A root that is missing or already empty gives false, so deleting the same root twice
        // gives true and then false.
        if (!root || !root->isObject() || root->empty()) return false;
        *root = Json::Value(Json::objectValue);
        return true;
    }
    // The parent is the path without its last part: {Software, App, Sub} gives the parent
    // {Software, App}, and Sub is removed from the parent's "keys".
    Registry::Key parent{key.root, {key.path.begin(), key.path.end() - 1}};
    Json::Value* node = findKey(tree, parent);
    if (!node) return false;
    // Non-const operator[] adds a null "keys" member to a parent that has none, and findMember
    // then finds nothing in it.
    Json::Value& keys = (*node)["keys"];
    std::string name;
    if (!findMember(keys, key.path.back(), &name)) return false;
    // Removes the key by the stored spelling found above, because removeMember matches names
    // exactly; the whole sub-tree goes with it.
    keys.removeMember(name);
    return true;
}

std::vector<std::string> RegistryTree::subKeys(const Json::Value& tree, const Registry::Key& key) {
    const Json::Value* node = findKey(tree, key);
    // On a const node, a missing "keys" member reads as null, so a key without sub-keys gives an
    // empty list.
    return node ? memberNames((*node)["keys"]) : std::vector<std::string>();
}

std::vector<std::string> RegistryTree::valueNames(const Json::Value& tree, const Registry::Key& key) {
    const Json::Value* node = findKey(tree, key);
    return node ? memberNames((*node)["values"]) : std::vector<std::string>();
}

bool RegistryTree::getValue(const Json::Value& tree, const Registry::Key& key, const std::string& name,
                            Registry::Value& value) {
    const Json::Value* node = findKey(tree, key);
    if (!node) return false;
    const Json::Value* stored = findMember((*node)["values"], name);
    if (!stored || !stored->isObject()) return false;
    // The value is reset first, so no field from the caller's earlier value is left in the result.
    value = Registry::Value();
    // An unknown or missing type name reads as TypeNone, and its data is then taken as text when
    // it is a string.
    value.type = typeFromName((*stored)["type"].asString());
    const Json::Value& data = (*stored)["data"];
    if (isNumberType(value.type)) {
        // A negative stored integer is reinterpreted modulo 2^64, so -1 becomes 0xFFFFFFFFFFFFFFFF
        // before any DWORD cut.
        if (data.isUInt64())
            value.number = data.asUInt64();
        else if (data.isInt64())
            value.number = static_cast<uint64_t>(data.asInt64());
        else
            value.type = Registry::TypeNone;   // a number type holding something else: unreadable
        // A DWORD keeps only its low 32 bits: a stored 4294967297 reads as 1.
        if (value.type == Registry::TypeDWord || value.type == Registry::TypeDWordBigEndian) value.number &= 0xFFFFFFFFu;
    } else if (data.isString()) {
        value.text = data.asString();
    }
    // Gives true whenever the value object exists, even when its data could not be read and text
    // stays empty.
    return true;
}

void RegistryTree::setValue(Json::Value& tree, const Registry::Key& key, const std::string& name,
                            const Registry::Value& value) {
    // Writing creates the key with any missing parents.
    Json::Value& node = makeKey(tree, key);
    Json::Value& values = node["values"];
    if (!values.isObject()) values = Json::Value(Json::objectValue);
    std::string existing;
    // A value stored under another letter case is overwritten in place and keeps its first
    // spelling: setting "path" over "Path" leaves the name "Path".
    Json::Value* slot = findMember(values, name, &existing);
    if (!slot) slot = &values[name];
    Json::Value stored(Json::objectValue);
    // TypeNone stores an empty type name, which typeFromName reads back as TypeNone.
    stored["type"] = typeName(value.type);
    // The whole stored object is replaced, so a change of type drops the old data; numbers are
    // written as unsigned 64-bit integers and every other type as text.
    if (isNumberType(value.type))
        stored["data"] = Json::Value(static_cast<Json::UInt64>(value.number));
    else
        stored["data"] = value.text;
    *slot = stored;
}

bool RegistryTree::deleteValue(Json::Value& tree, const Registry::Key& key, const std::string& name) {
    Json::Value* node = findKey(tree, key);
    if (!node) return false;
    // On this non-const node, operator[] adds a null "values" member when there is none.
    Json::Value& values = (*node)["values"];
    std::string existing;
    if (!findMember(values, name, &existing)) return false;
    // Removes the value by its stored spelling, because removeMember compares names exactly.
    values.removeMember(existing);
    return true;
}

std::string RegistryTree::typeName(Registry::Type type) {
    switch (type) {
    case Registry::TypeString: return "REG_SZ";
    case Registry::TypeExpandString: return "REG_EXPAND_SZ";
    case Registry::TypeBinary: return "REG_BINARY";
    case Registry::TypeDWord: return "REG_DWORD";
    case Registry::TypeDWordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case Registry::TypeLink: return "REG_LINK";
    case Registry::TypeMultiString: return "REG_MULTI_SZ";
    case Registry::TypeQWord: return "REG_QWORD";
    default: return "";
    }
}

Registry::Type RegistryTree::typeFromName(const std::string& name) {
    // Finds the type by trying each named one; names compare exactly, so "reg_sz" gives TypeNone.
    for (Registry::Type type : {Registry::TypeString, Registry::TypeExpandString, Registry::TypeBinary, Registry::TypeDWord,
                                Registry::TypeDWordBigEndian, Registry::TypeLink, Registry::TypeMultiString, Registry::TypeQWord}) {
        if (typeName(type) == name) return type;
    }
    return Registry::TypeNone;
}

} // namespace Quenlor::Platform
