/*
 * Adapts the Server to the HTTPHost interface that the HTTP handlers call, forwarding each
 * override to the Server or one of its components.
 */
#pragma once
// ServerHTTPHost: what the HTTP interface's handlers reach of the server (HTTPHost), answered by the
// Server, its Engine, Manager, loader, registry and router.

#include "Interface/HTTP/HTTPHost.h"

namespace Quenlor {

class Server;

class ServerHTTPHost : public HTTPHost {
public:
    explicit ServerHTTPHost(Server& server);

    EngineConfig2& settings() override;
    Json::Value status() override;
    bool running() const override;
    void stopAsync() override;
    void restartAsync() override;
    void startNow() override;
    void reloadRemote(const std::string& id) override;
    void loadRemotes() override;
    int loadFolder(const std::string& folder) override;
    void inspectNetwork() override;
    std::vector<Poco::Message> logMessages() const override;
    Json::Value describeRemotes() const override;
    bool setRemoteSettings(const std::string& id, const std::vector<std::pair<std::string, std::string>>& values) override;
    std::string remoteFile(const std::string& id, const std::string& part) const override;
    void agentLoad(const std::string& remote) override;
    void agentRun(const std::string& remote, const Action& action) override;
    Json::Value updateResponse(bool force) override;
    void clearPendingUpdate() override;
    ExtensionDispatcher& extensions() override;

private:
    // Held by reference only, so the Server must outlive this host.
    Server& _server;
};

} // namespace Quenlor
