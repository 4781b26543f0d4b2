#pragma once
// Version constants of the server.

#include <string>

namespace Quenlor {

constexpr const char* PRODUCT_VERSION = "3.3.0";
constexpr int BUILD_NUMBER = 876;
constexpr int VERSION_CODE = 35;

// "3.3.0.876"
std::string fullVersion();
// "production release 876", logged at start
std::string buildDescription();

} // namespace Quenlor
