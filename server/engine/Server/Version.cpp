/*
 * Builds the version texts from the build constants: the product version with a dot and the build
 * number, and a release phrase.
 */
#include "Server/Version.h"

#include <Poco/Format.h>

namespace Quenlor {

std::string fullVersion() { return Poco::format("%s.%d", std::string(PRODUCT_VERSION), BUILD_NUMBER); }

std::string buildDescription() { return Poco::format("production release %d", BUILD_NUMBER); }

} // namespace Quenlor
