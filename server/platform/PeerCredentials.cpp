/*
 * Defines only the peer credentials interface's virtual destructor, out of line.
 */
#include "platform/PeerCredentials.h"

namespace Quenlor::Platform {

PeerCredentials::~PeerCredentials() = default;

} // namespace Quenlor::Platform
