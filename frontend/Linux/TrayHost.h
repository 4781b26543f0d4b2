#pragma once
// TrayHost: the tray program on Linux. Runs the server in tray mode with an icon in the desktop's
// panel (when there is one), keeps the XDG autostart entry, and acts on the tray's menu commands.

#include "Protocol/ConnectionId.h"
#include "Server/TrayModel.h"

#include <Poco/Logger.h>

#include <functional>
#include <memory>
#include <string>

namespace Quenlor {

class Engine;
class Server;

namespace Platform {
class AutoStart;
class TrayIcon;
} // namespace Platform

class TrayHost : public TrayActions {
public:
    explicit TrayHost(Engine& engine);
    ~TrayHost() override;

    // Shows the icon, loads the remotes, starts the server (then calls started) and waits for the
    // end of the program (Exit in the menu, SIGINT or SIGTERM); then stops the server. Returns the
    // exit code.
    int run(const std::function<void()>& waitForTermination, const std::function<void(Server&)>& started = {});

    bool serverRunning() override;
    int connections() override;
    void startServer() override;
    void stopServer() override;
    void openUrl(const std::string& url) override;
    void openFolder(const std::string& folder) override;
    void serviceCommand(bool start) override;
    void exit() override;

private:
    void updateAutoStart();
    void onConnection(const void*, const ConnectionId&);
    void open(const std::string& target);

    Engine& _engine;
    std::shared_ptr<Server> _server;
    Poco::Logger& _logger;
    std::unique_ptr<Platform::TrayIcon> _icon;
    std::unique_ptr<TrayModel> _model;
    std::unique_ptr<Platform::AutoStart> _autoStart;
};

} // namespace Quenlor
