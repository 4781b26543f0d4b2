#pragma once
// Where the running system keeps a user's application data.

#include <string>

namespace Quenlor::Platform {

// The folder of the product's data for the current user (ending with a separator), empty when the
// system gives none. Linux: $XDG_DATA_HOME/<product>, else ~/.local/share/<product>.
std::string userDataFolder(const std::string& product);

} // namespace Quenlor::Platform
