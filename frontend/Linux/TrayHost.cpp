/*
 * Hosts the server behind a panel icon on Linux. run builds the icon and the TrayModel and feeds
 * log notifications into the model through the engine's splitter channel. It then loads the
 * remotes, starts the server, blocks until termination and takes everything down again. The model
 * calls back through the TrayActions methods here (start, stop, open, service control, exit), and
 * the manager's connection added and removed events refresh it. The auto-start entry follows
 * general.auto-start both before the server starts and after it stops.
 */
#include "TrayHost.h"

#include "Config/EngineConfig2.h"
#include "Interface/BluetoothInterface2.h"
#include "Interface/DiscoveryInterface.h"
#include "Interface/HTTP/HTTPInterface.h"
#include "Interface/TCPInterface.h"
#include "Interface/UDPInterface.h"
#include "Remotes/Loader.h"
#include "Server/AgentClient.h"
#include "Server/Engine.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "platform/AutoStart.h"
#include "platform/ServiceControl.h"
#include "platform/TrayIcon.h"

#include <Poco/Delegate.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/SplitterChannel.h>

#include <thread>

namespace Quenlor {

TrayHost::TrayHost(Engine& engine) : _engine(engine), _server(engine.server()), _logger(Poco::Logger::get("AgentWindow")) {}

TrayHost::~TrayHost() = default;

int TrayHost::run(const std::function<void()>& waitForTermination, const std::function<void(Server&)>& started) {
    bool registered = false;
    try {
        // Any status other than NotInstalled counts as registered; with no service manager it
        // stays false, and this is only logged at debug level.
        registered = Platform::ServiceControl::create()->status(AgentClient::SERVICE_NAME) != Platform::ServiceControl::Status::NotInstalled;
    } catch (const Poco::Exception& e) {
        _logger.debug("no service manager: " + e.displayText());
    }
    _icon = Platform::TrayIcon::create();
    _model = std::make_unique<TrayModel>(*_icon, *this, Poco::Path(_engine.paths().logFile).parent().toString(), registered);
    Poco::AutoPtr<NotificationChannel> notifications(new NotificationChannel(*_model));
    _engine.splitterChannel().addChannel(notifications);
    _autoStart = Platform::AutoStart::create();
    // Brings the auto-start entry in line with general.auto-start (default true) before the
    // remotes load.
    updateAutoStart();
    EngineConfig2& config = _engine.config();
    _model->initializing(config.getBool("general.icon", true));

    ConsoleLoaderOutput output;
    _server->loader().loadAll(output);
    output.summary();
    _server->start(StartMode::Tray);
    _server->manager().added += Poco::delegate(this, &TrayHost::onConnection);
    _server->manager().removed += Poco::delegate(this, &TrayHost::onConnection);
    Manager& manager = _server->manager();
    // The model gets two facts: whether any interface could not start, and whether HTTP was one of
    // them.
    const bool http = manager.http().state() == InterfaceState::UnableToStart;
    const bool any = http || manager.tcp().state() == InterfaceState::UnableToStart ||
                     manager.udp().state() == InterfaceState::UnableToStart ||
                     manager.bluetooth().state() == InterfaceState::UnableToStart ||
                     manager.discovery().state() == InterfaceState::UnableToStart;
    _model->loaded(any, http, config.getBool("general.notifications", true));
    // started is called once the server is up, before the wait.
    if (started) started(*_server);

    waitForTermination();

    // Nothing reaches the model any more: not the connection events, not the "Alerts" channel, and
    // not the view, whose thread (where menu commands run) ends with it.
    _server->manager().added -= Poco::delegate(this, &TrayHost::onConnection);
    _server->manager().removed -= Poco::delegate(this, &TrayHost::onConnection);
    _engine.splitterChannel().removeChannel(notifications);
    // Both are gone before the server stops, and onConnection checks _model, so no late connection
    // event reaches a destroyed model.
    _icon.reset();
    _model.reset();
    _server->stop();
    // Applied again after the run, from the setting as it stands now.
    updateAutoStart();
    return 0;
}

void TrayHost::updateAutoStart() {
    try {
        _autoStart->update(_engine.config().getBool("general.auto-start", true), _engine.paths().programFile);
    } catch (const Poco::Exception& e) {
        // A failure is only logged, so it never stops start-up or shutdown.
        Poco::Logger::get("Application").error("could not update auto-start entry: %s", e.displayText());
    }
}

void TrayHost::onConnection(const void*, const ConnectionId&) {
    // Added and removed share this handler: either way the model re-reads the server state and
    // connection count.
    if (_model) _model->updateStatus();
}

bool TrayHost::serverRunning() { return _server->running(); }

int TrayHost::connections() { return _server->manager().numConnections(); }

void TrayHost::startServer() { _server->start(StartMode::None); }

void TrayHost::stopServer() { _server->stop(); }

void TrayHost::open(const std::string& target) {
    try {
        // The target goes to xdg-open as a single argument, so a URL or folder path with spaces
        // needs no quoting.
        Poco::ProcessHandle handle = Poco::Process::launch("xdg-open", {target});
        // Reaped off the tray's thread; the opener ends as soon as it handed the target over.
        std::thread([handle]() mutable {
            try {
                handle.wait();
            } catch (...) {
            }
        }).detach();
    } catch (const Poco::Exception& e) {
        // A failed launch is only logged; the tray keeps running.
        _logger.error("could not open %s: %s", target, e.displayText());
    }
}

void TrayHost::openUrl(const std::string& url) { open(url); }

void TrayHost::openFolder(const std::string& folder) { open(folder); }

void TrayHost::serviceCommand(bool start) {
    try {
        auto control = Platform::ServiceControl::create();
        if (start)
            control->start(AgentClient::SERVICE_NAME);
        else
            control->stop(AgentClient::SERVICE_NAME);
    } catch (const Poco::Exception& e) {
        _logger.error(e.displayText());
    }
}

// Sends this process its own termination request, which ends the wait in run the same way SIGTERM
// does.
void TrayHost::exit() { Poco::Process::requestTermination(Poco::Process::id()); }

} // namespace Quenlor
