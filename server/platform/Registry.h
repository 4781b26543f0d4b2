#pragma once
// Registry: a hierarchical store of keys and typed values under the roots HKEY_CLASSES_ROOT,
// HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS and HKEY_PERFORMANCE_DATA.
// Windows: the system registry; Linux: a store kept in one file of the data folder; tests: in memory.
// Key and value names compare without regard to letter case and keep the case they were made with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

class Registry {
public:
    // Value types, numbered as the registry numbers them.
    enum Type {
        TypeNone = 0,
        TypeString = 1,         // REG_SZ
        TypeExpandString = 2,   // REG_EXPAND_SZ
        TypeBinary = 3,         // REG_BINARY
        TypeDWord = 4,          // REG_DWORD
        TypeDWordBigEndian = 5, // REG_DWORD_BIG_ENDIAN
        TypeLink = 6,           // REG_LINK
        TypeMultiString = 7,    // REG_MULTI_SZ
        TypeQWord = 11          // REG_QWORD
    };

    struct Value {
        Type type = TypeNone;
        std::string text;       // the string types; the hexadecimal bytes of the others
        uint64_t number = 0;    // TypeDWord, TypeDWordBigEndian and TypeQWord
    };

    // A key: the root's name as above and the names of the keys below it (none for the root itself).
    struct Key {
        std::string root;
        std::vector<std::string> path;
    };

    virtual ~Registry();

    // The known root names; every other root is refused by the caller.
    static const std::vector<std::string>& rootNames();

    virtual bool keyExists(const Key& key) = 0;
    // Creates the key with every missing parent; an existing key is left as it is.
    virtual void createKey(const Key& key) = 0;
    // Removes the key with everything below it; a missing key is ignored.
    virtual void deleteKey(const Key& key) = 0;
    // The names of the sub-keys and of the values, in the store's order; empty for a missing key.
    virtual std::vector<std::string> subKeys(const Key& key) = 0;
    virtual std::vector<std::string> valueNames(const Key& key) = 0;

    // False when the key or the value is missing.
    virtual bool getValue(const Key& key, const std::string& name, Value& value) = 0;
    // Creates the key when missing.
    virtual void setValue(const Key& key, const std::string& name, const Value& value) = 0;
    // False when there was no such value.
    virtual bool deleteValue(const Key& key, const std::string& name) = 0;

    // The store of the running system; on Linux the file "Registry.json" in dataFolder.
    static std::unique_ptr<Registry> create(const std::string& dataFolder);
};

} // namespace Quenlor::Platform
