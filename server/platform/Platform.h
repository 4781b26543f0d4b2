#pragma once
// Platform constants, chosen at build time.

#include <string>
#include <vector>

namespace Quenlor::Platform {

#if defined(_WIN32)
constexpr const char* PLATFORM_TEXT = "windows";      // handshakes, status "os"
constexpr const char* PRODUCT_TEXT = "windows-x86";   // status "product"
#else
constexpr const char* PLATFORM_TEXT = "linux";
constexpr const char* PRODUCT_TEXT = "linux-x64";
#endif

// The script globals OS_WINDOWS, OS_LINUX and OS_OSX.
#if defined(_WIN32)
constexpr bool OS_WINDOWS = true, OS_LINUX = false, OS_OSX = false;
#elif defined(__APPLE__)
constexpr bool OS_WINDOWS = false, OS_LINUX = false, OS_OSX = true;
#else
constexpr bool OS_WINDOWS = false, OS_LINUX = true, OS_OSX = false;
#endif

// Words in meta.platform that select this platform (the meta value is lower-cased first).
const std::vector<std::string>& remotePlatformWords();
// Suffixes tried on a remote file's base name before the file itself (remote_linux.lua).
const std::vector<std::string>& remoteFileSuffixes();

} // namespace Quenlor::Platform
