#pragma once
// HTTPHost: everything the web manager, the browser client and the extension endpoint need from
// the server beyond what a transport gets through TransportHost: the settings, the status report,
// start, stop and restart, the remotes and their files, the log view, agent requests, the update
// state and the extension dispatcher. The server implements it.

#include "Protocol/Packet.h"

#include <Poco/Message.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class EngineConfig2;
class ExtensionDispatcher;

class HTTPHost {
public:
    virtual ~HTTPHost();

    // The settings: read by the handlers, changed by "config" and the connect flows, then saved.
    virtual EngineConfig2& settings() = 0;
    // The server status report.
    virtual Json::Value status() = 0;
    virtual bool running() const = 0;
    // Stop and restart run on the server's worker thread; start runs on the calling thread.
    virtual void stopAsync() = 0;
    virtual void restartAsync() = 0;
    virtual void startNow() = 0;
    // Loading and reloading remotes, without console output.
    virtual void reloadRemote(const std::string& id) = 0;
    virtual void loadRemotes() = 0;
    // Loads the remotes below folder; returns how many were loaded.
    virtual int loadFolder(const std::string& folder) = 0;
    // The network inspection again.
    virtual void inspectNetwork() = 0;
    // The in-memory log view, oldest first (empty when the log is off).
    virtual std::vector<Poco::Message> logMessages() const = 0;
    // The registered remotes as the web manager lists them.
    virtual Json::Value describeRemotes() const = 0;
    // Sets values of a remote's settings and writes its settings file; false for an unknown remote.
    virtual bool setRemoteSettings(const std::string& id, const std::vector<std::pair<std::string, std::string>>& values) = 0;
    // The path of one file of a remote: part "meta", "remote", "layout" or "properties"; empty when
    // the remote or the part is unknown.
    virtual std::string remoteFile(const std::string& id, const std::string& part) const = 0;
    // Agent requests for a new session, through the router.
    virtual void agentLoad(const std::string& remote) = 0;
    virtual void agentRun(const std::string& remote, const Action& action) = 0;
    // The stored answer of the update service (force: ignore the check interval).
    virtual Json::Value updateResponse(bool force) = 0;
    virtual void clearPendingUpdate() = 0;
    virtual ExtensionDispatcher& extensions() = 0;
};

} // namespace Quenlor
