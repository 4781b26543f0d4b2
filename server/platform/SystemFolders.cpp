/*
 * Gives the abstract folders interface its out-of-line virtual destructor.
 */
#include "platform/SystemFolders.h"

namespace Quenlor::Platform {

SystemFolders::~SystemFolders() = default;

} // namespace Quenlor::Platform
