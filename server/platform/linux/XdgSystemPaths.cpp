/*
 * Builds the per-product data folder under XDG_DATA_HOME or ~/.local/share, returning an empty
 * string when neither variable is set.
 */
#include "platform/SystemPaths.h"

#include <Poco/Environment.h>
#include <Poco/Path.h>

namespace Quenlor::Platform {

std::string userDataFolder(const std::string& product) {
    std::string base = Poco::Environment::get("XDG_DATA_HOME", "");
    if (base.empty()) {
        const std::string home = Poco::Environment::get("HOME", "");
        if (home.empty()) return std::string();
        base = home + "/.local/share";
    }
    Poco::Path path(base + "/" + product);
    // Marks the path as a directory so toString ends in a separator; nothing is created on disk.
    path.makeDirectory();
    return path.toString();
}

} // namespace Quenlor::Platform
