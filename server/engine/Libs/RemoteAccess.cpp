/*
 * Gives the RemoteAccess interface its virtual destructor, defined out of line.
 */
#include "Libs/RemoteAccess.h"

namespace Quenlor {

RemoteAccess::~RemoteAccess() = default;

} // namespace Quenlor
