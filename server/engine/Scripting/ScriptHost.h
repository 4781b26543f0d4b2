#pragma once
// ScriptHost: what running remotes need from the server: the host of their libraries, the agent
// that runs their callbacks, and the registered remotes. The server implements it.

#include "Libs/LibHost.h"

#include <memory>
#include <string>

namespace Quenlor {

class CallbackRunner;
class RemoteAccess;

class ScriptHost : public LibHost {
public:
    virtual CallbackRunner& callbacks() = 0;
    // The remote registered under id now, as the libraries of an instance whose script lies in folder
    // see it; null when none is registered.
    virtual std::shared_ptr<RemoteAccess> findRemote(const std::string& id, const std::string& folder) = 0;
};

} // namespace Quenlor
