/*
 * Answers the HTTP interface's requests by passing each one to the Server or to a component it
 * owns. Lifecycle requests go to the Server's start and its asynchronous stop and restart. Remote
 * loading goes to the loader with a LoaderOutput that is dropped after use, except for its counts
 * in loadFolder. Agent work is posted on the router as notifications. Remote file paths come from
 * the registry, and setRemoteSettings saves through remoteFile, so both follow the same path
 * rules. Update state lives in the engine configuration and is read and cleared here.
 */
#include "Server/ServerHTTPHost.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Remotes/Loader.h"
#include "Remotes/LoaderOutput.h"
#include "Remotes/RemoteRegistry.h"
#include "Server/Engine.h"
#include "Server/Manager.h"
#include "Server/Router.h"
#include "Server/RouterNotifications.h"
#include "Server/Server.h"

#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

namespace Quenlor {

ServerHTTPHost::ServerHTTPHost(Server& server) : _server(server) {}

EngineConfig2& ServerHTTPHost::settings() { return _server.config(); }

Json::Value ServerHTTPHost::status() {
    Json::Value report(Json::objectValue);
    _server.status(report);
    return report;
}

bool ServerHTTPHost::running() const { return _server.running(); }

void ServerHTTPHost::stopAsync() { _server.stopAsync(); }

void ServerHTTPHost::restartAsync() { _server.restartAsync(); }

// Starts synchronously on the caller's thread in mode None; the Server does nothing when already
// running, and its result is dropped.
void ServerHTTPHost::startNow() { _server.start(StartMode::None); }

void ServerHTTPHost::reloadRemote(const std::string& id) {
    LoaderOutput silent;
    _server.loader().reloadRemote(id, silent);
}

void ServerHTTPHost::loadRemotes() {
    LoaderOutput silent;
    _server.loader().loadAll(silent);
}

int ServerHTTPHost::loadFolder(const std::string& folder) {
    LoaderOutput silent;
    _server.loader().loadPath(folder, silent);
    // The count is what the loader reported as newly loaded plus updated for this folder; for
    // example, 2 loaded and 1 updated gives 3.
    return silent.loadedCount + silent.updatedCount;
}

void ServerHTTPHost::inspectNetwork() { _server.manager().inspectNetwork(); }

std::vector<Poco::Message> ServerHTTPHost::logMessages() const {
    Engine* engine = _server.engine();
    // A Server built without an Engine has no log buffer, so the list is empty.
    if (!engine) return {};
    try {
        engine->flushLog();
        return engine->bufferChannel().messages();
    } catch (const Poco::NullPointerException&) {
        return {};   // the log is off
    }
}

Json::Value ServerHTTPHost::describeRemotes() const { return _server.registry().describeRemotes(); }

bool ServerHTTPHost::setRemoteSettings(const std::string& id, const std::vector<std::pair<std::string, std::string>>& values) {
    RemotePtr remote = _server.registry().get(id);
    // An unknown id changes nothing and returns false; otherwise every pair is set in memory
    // before a single save to the path remoteFile gives for "properties".
    if (!remote) return false;
    for (const auto& [key, value] : values) remote->settings.set(key, value);
    remote->settings.save(remoteFile(id, "properties"));
    return true;
}

// Maps a part name to a path. An unknown id, a remote without a meta path, or any part name other
// than meta, remote, layout or properties gives an empty string.
std::string ServerHTTPHost::remoteFile(const std::string& id, const std::string& part) const {
    RemotePtr remote = _server.registry().get(id);
    if (!remote || remote->metaPath.empty()) return std::string();
    if (part == "meta") return remote->metaPath;
    if (part == "remote") return remote->meta.remote;
    if (part == "layout") return remote->meta.layout;
    if (part == "properties") {
        if (!remote->meta.settings.empty()) return remote->meta.settings;
        // A remote without settings file gets the usual one beside its meta file.
        return Poco::Path(remote->metaPath).parent().append("settings.prop").toString();
    }
    return std::string();
}

void ServerHTTPHost::agentLoad(const std::string& remote) {
    // The target's first field, which Session fills with a connection id, gets a new UUID here,
    // and the user field is left empty.
    const AgentTarget target{Poco::UUIDGenerator::defaultGenerator().createOne(), remote, std::string()};
    _server.router().post(new AgentLoadNotification(target));
}

void ServerHTTPHost::agentRun(const std::string& remote, const Action& action) {
    const AgentTarget target{Poco::UUIDGenerator::defaultGenerator().createOne(), remote, std::string()};
    _server.router().post(new AgentActionNotification(target, action));
}

Json::Value ServerHTTPHost::updateResponse(bool) {
    // The update check itself is not part of this build: the stored answer is given as it stands.
    return _server.config().lastUpdateResponse();
}

// Clears the pending flag and the stored response, records the Server clock's current time in
// microseconds since the epoch, then saves, so a manual test clock decides the recorded time.
void ServerHTTPHost::clearPendingUpdate() {
    EngineConfig2& config = _server.config();
    config.setUpdatePending(false);
    config.set("updates.response", Json::Value(Json::nullValue));
    config.setUpdateTime(_server.clock().now().epochMicroseconds());
    config.save();
}

ExtensionDispatcher& ServerHTTPHost::extensions() { return _server.extensions(); }

} // namespace Quenlor
