/*
 * Out-of-line destructors of the two agent interfaces.
 */
#include "Core/AgentInterfaces.h"

namespace Quenlor {

IAgentClient::~IAgentClient() = default;

IAgentServer::~IAgentServer() = default;

} // namespace Quenlor
