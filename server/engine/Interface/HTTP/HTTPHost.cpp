/*
 * Gives HTTPHost's virtual destructor its out-of-line definition.
 */
#include "Interface/HTTP/HTTPHost.h"

namespace Quenlor {

HTTPHost::~HTTPHost() = default;

} // namespace Quenlor
