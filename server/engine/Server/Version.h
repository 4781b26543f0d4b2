#pragma once
// The server's version: PRODUCT_VERSION, BUILD_NUMBER and VERSION_CODE come from CMakeLists.txt.

#include "Server/VersionInfo.h"

#include <string>

namespace Quenlor {

// "3.3.0.876"
std::string fullVersion();
// "production release 876", logged at start
std::string buildDescription();

} // namespace Quenlor
