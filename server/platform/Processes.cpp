/*
 * Defines only the processes interface's virtual destructor, out of line.
 */
#include "platform/Processes.h"

namespace Quenlor::Platform {

Processes::~Processes() = default;

} // namespace Quenlor::Platform
