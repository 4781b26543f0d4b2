/*
 * Picks, at build time, the words and file suffixes that select this platform's remotes: Windows
 * builds get two of each, and every other build, Apple included, gets the Linux ones.
 */
#include "platform/Platform.h"

namespace Quenlor::Platform {

// A function-local static is built once, on the first call, so callers may keep the returned
// reference.
const std::vector<std::string>& remotePlatformWords() {
#if defined(_WIN32)
    static const std::vector<std::string> words{"windows", "win"};
#else
    static const std::vector<std::string> words{"linux"};
#endif
    return words;
}

const std::vector<std::string>& remoteFileSuffixes() {
#if defined(_WIN32)
    static const std::vector<std::string> suffixes{"_windows", "_win"};
#else
    static const std::vector<std::string> suffixes{"_linux"};
#endif
    return suffixes;
}

} // namespace Quenlor::Platform
