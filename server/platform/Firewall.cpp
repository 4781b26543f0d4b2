/*
 * Defines only the firewall interface's virtual destructor, out of line.
 */
#include "platform/Firewall.h"

namespace Quenlor::Platform {

Firewall::~Firewall() = default;

} // namespace Quenlor::Platform
