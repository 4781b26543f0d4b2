/*
 * Defines only the watcher interface's virtual destructor, out of line.
 */
#include "platform/DirectoryWatcherStrategy.h"

namespace Quenlor::Platform {

DirectoryWatcherStrategy::~DirectoryWatcherStrategy() = default;

} // namespace Quenlor::Platform
