#pragma once
// ConnectionId: the 16-byte UUID naming one client connection (also the agent's session id).

#include <Poco/UUID.h>

namespace Quenlor {

using ConnectionId = Poco::UUID;

} // namespace Quenlor
