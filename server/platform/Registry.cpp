/*
 * Defines the registry interface's destructor and its list of root names, which is built once as a
 * function-local static and returned by reference.
 */
#include "platform/Registry.h"

namespace Quenlor::Platform {

Registry::~Registry() = default;

const std::vector<std::string>& Registry::rootNames() {
    static const std::vector<std::string> names{"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE", "HKEY_USERS", "HKEY_PERFORMANCE_DATA"};
    return names;
}

} // namespace Quenlor::Platform
