#pragma once
// How the device and server libraries address the agent on behalf of their instance.

#include "Core/AgentInterfaces.h"
#include "Protocol/Packet.h"

#include <string>
#include <vector>

namespace Quenlor {

class LibContext;

class LibAgent {
public:
    // The host's current agent client (the local Agent or the agent link), looked up on every call;
    // null without a host (the loader's inspection state): nothing then reaches a client.
    static IAgentClient* current(const LibContext& context);

    // The target the instance acts for; without one set: (session, own remote id, no user).
    static AgentTarget ownTarget(const LibContext& context);
    // (the instance's session, remoteId, no user).
    static AgentTarget remoteTarget(const LibContext& context, const std::string& remoteId);
    // The id of the remote the instance runs (empty when it has none).
    static std::string ownRemoteId(const LibContext& context);

    // An action with Name, Target and Extras.Values holding one entry per value, each with only Value set.
    static Action makeAction(const std::string& name, const std::string& target, const std::vector<std::string>& values);
};

} // namespace Quenlor
