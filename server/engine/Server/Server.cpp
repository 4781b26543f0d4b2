/*
 * Ties the server's parts together and runs its lifecycle. The constructor builds the manager,
 * registry, scanner, loader, router and agents, and starts a ServerWorker thread that carries out
 * restartAsync and stopAsync. start and stop bring the parts up and down in a fixed order under a
 * recursive lifecycle lock, and restart reloads every remote between the two. _mutex guards the
 * runtime state read by status and the lazily created platform services, while _libMutex guards
 * the data folder and the system registry.
 */
#include "Server/Server.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Input/InputBuilderFactoryImpl.h"
#include "Interface/HTTP/ExtensionDispatcher.h"
#include "Remotes/Loader.h"
#include "Remotes/RemoteRegistry.h"
#include "Remotes/RemoteView.h"
#include "Remotes/Scanner.h"
#include "Server/Agent.h"
#include "Server/AgentClient.h"
#include "Server/AgentServer.h"
#include "Server/Engine.h"
#include "Server/Version.h"
#include "platform/Platform.h"
#include "platform/DesktopWindows.h"
#include "platform/Processes.h"
#include "platform/ScreenCapture.h"
#include "platform/SystemInput.h"
#include "platform/Registry.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timespan.h>
#include "Server/Manager.h"
#include "Server/Router.h"

namespace Quenlor {

ServerWorker::ServerWorker(Server& server, Poco::NotificationQueue& queue) : _server(server), _queue(queue) {}

// Any other notification, and a null dequeue, ends the thread; an exception from a restart or stop
// is logged and the loop goes on.
void ServerWorker::run() {
    Poco::Logger& logger = Poco::Logger::get("ServerWorker");
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(_queue.waitDequeueNotification());
        if (!n) break;
        try {
            if (dynamic_cast<RestartAsyncNotification*>(n.get()))
                _server.restart();
            else if (dynamic_cast<StopAsyncNotification*>(n.get()))
                _server.stop();
            else
                break;
        } catch (const Poco::Exception& e) {
            logger.error(e.displayText());
        } catch (const std::exception& e) {
            logger.error(e.what());
        }
    }
}

// What the scanner's worker does on a change: stop every running instance, then reload the folder.
class Server::ScannerLink : public IInstanceStopper, public IFolderReloader {
public:
    explicit ScannerLink(Server& server) : _server(server) {}
    void stopAllInstances() override { _server.currentAgent().stopAll(); }
    void reloadFolder(const std::string& folder) override {
        // One folder as it is (a list would be cut at any "," in its name), watchers paused meanwhile.
        ConsoleLoaderOutput output;
        _server.scanner().stopWatchers();
        // The watchers are restarted on both paths, and a load failure is rethrown to the
        // scanner's worker only after they are running again.
        try {
            _server.loader().loadPath(folder, output);
        } catch (...) {
            _server.scanner().startWatchers();
            throw;
        }
        _server.scanner().startWatchers();
    }

private:
    Server& _server;
};

// ScannerLink is built before the Scanner, which takes it twice, once as stopper and once as
// reloader; the Loader gets the registry and scanner it fills.
Server::Server(Engine* engine, EngineConfig2& config)
    : _logger(Poco::Logger::get("Server")), _clock(std::make_shared<Clock>()), _engine(engine), _config(config) {
    _manager = std::make_unique<Manager>(*this);
    _registry = std::make_unique<RemoteRegistry>();
    _processes = Platform::Processes::create();
    _scannerLink = std::make_unique<ScannerLink>(*this);
    _scanner = std::make_unique<Scanner>(*_scannerLink, *_scannerLink);
    _loader = std::make_unique<Loader>(_config, *_registry, *_scanner);
    _router = std::make_unique<Router>(*this);
    _extensions = std::make_unique<ExtensionDispatcher>([this] { return _clock->now(); });
    _worker = std::make_unique<ServerWorker>(*this, _workerQueue);
    _workerThread.setName("ServerWorker");
    _workerThread.start(*_worker);
    _agent = std::make_unique<Agent>(*this);
    _agentClient = std::make_unique<AgentClient>(*this);
    _agentServer = std::make_unique<AgentServer>(*this);
}

// The worker is ended and joined first, so no asynchronous restart or stop can run during
// teardown; requests queued before the stop notification still run.
Server::~Server() {
    _workerQueue.enqueueNotification(new ServerStopNotification);
    _workerThread.join();
    // Owners stop the server first; a server destroyed while running still stops in order.
    stop();
    // Destruction order: agent link, agent, worker, input factory, scanner, dispatcher, router,
    // loader, registry, manager.
    _agentServer.reset();
    _agentClient.reset();
    _agent.reset();
    _worker.reset();
    _inputFactory.reset();
    _scanner.reset();
    _scannerLink.reset();
    _extensions.reset();
    _router.reset();
    _loader.reset();
    _registry.reset();
    _manager.reset();
    _systemRegistry.reset();
    // Only a folder that dataFolder() created for a server without an Engine is removed here,
    // together with its contents.
    if (!_privateDataFolder.empty()) {
        try {
            Poco::File(_privateDataFolder).remove(true);
        } catch (const Poco::Exception& e) {
            _logger.warning("could not remove the temporary data folder: " + e.displayText());
        }
    }
}

// A start while already running does nothing and returns 0. _running is set under _mutex before
// any part starts, so status already reports the server as running.
int Server::start(StartMode mode) {
    std::lock_guard<std::recursive_mutex> lifecycle(_lifecycle);
    if (_running) return 0;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _logger.trace("starting input factory");
        // The system input object is created once and kept across restarts; every start builds a
        // new input factory on top of it.
        if (!_systemInput) _systemInput = Platform::SystemInput::create();
        _inputFactory = std::make_shared<InputBuilderFactoryImpl>(_config, _systemInput);
        _startTime.update();
        _running = true;
        _interfaces.clear();
        try {
            for (const auto& entry : Poco::Net::NetworkInterface::map(true, true)) _interfaces.push_back(entry.second);
        } catch (const Poco::Exception& e) {
            _logger.warning("could not list network interfaces: " + e.displayText());
        }
    }
    // StartMode::None, which restart uses, starts neither agent link.
    if (mode == StartMode::Service) {
        _logger.trace("starting agent server");
        _agentServer->start();
    } else if (mode == StartMode::Tray) {
        _logger.trace("starting agent client");
        _agentClient->start();
    }
    _logger.trace("starting router");
    _router->start();
    _processes->resume();
    _logger.trace("starting agent");
    _agent->start();
    _logger.trace("opening extension dispatcher");
    _extensions->open();
    // A tray process linked to the running service only executes actions: the service owns the transports.
    if (!_agentClient->connected()) {
        _logger.trace("starting manager");
        _manager->start();
    }
    // The scanner is started whenever it is not running, so a restart keeps watching the remote folders.
    if (!_scanner->running()) {
        _logger.trace("starting scanner");
        _scanner->start();
    }
    return 0;
}

int Server::stop() {
    // A start waits for a stop on another thread (the worker's) to finish, and the other way round.
    std::lock_guard<std::recursive_mutex> lifecycle(_lifecycle);
    if (!_running) return 0;
    // Clearing _running first makes a nested or repeated stop return at once.
    _running = false;
    // A script waiting for a program or sleeping would hold every step that waits for the scripts
    // (ending the sessions, stopping the agent): its wait ends first.
    _processes->interrupt();
    _logger.trace("stopping manager");
    _manager->stop();
    _logger.trace("closing extension dispatcher");
    _extensions->close();
    _logger.trace("stopping agent server");
    _agentServer->stop();
    _logger.trace("stopping agent client");
    _agentClient->stop();
    _logger.trace("stopping agent");
    _agent->stop();
    _logger.trace("stopping router");
    _router->stop();
    int result = 0;
    if (_scanner->running()) {
        _logger.trace("stopping scanner");
        _scanner->stop();
    }
    _logger.trace("dropping input factory");
    std::shared_ptr<InputBuilderFactoryImpl> factory;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        factory.swap(_inputFactory);
    }
    // Dropped outside the lock: the factory releases held keys on its way out.
    factory.reset();
    return result;
}

// The lifecycle lock is held across all three steps, so no start or stop from another thread can
// come between them. The registry is emptied and every remote is reloaded with its output
// discarded before the server starts again with StartMode::None.
void Server::restart() {
    std::lock_guard<std::recursive_mutex> lifecycle(_lifecycle);
    stop();
    _registry->clear();
    LoaderOutput silent;
    _loader->loadAll(silent);
    start(StartMode::None);
}

// Holds _mutex for the whole report, including the Manager's section, which takes the Manager lock
// while _mutex is held.
void Server::status(Json::Value& report) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    report["version"] = fullVersion();
    report["version-code"] = VERSION_CODE;
    report["product"] = Platform::PRODUCT_TEXT;
    report["os"] = Platform::PLATFORM_TEXT;
    report["os-name"] = Poco::Environment::osDisplayName();
    report["platform"] = Poco::Environment::osName() + " " + Poco::Environment::osVersion() + " " + Poco::Environment::osArchitecture();
    report["machine"] = Poco::Environment::nodeName();
    report["command"] = _engine ? _engine->paths().programFile : std::string();
    report["running"] = _running.load();
    // Uptime is zero while stopped; for example, 1 day, 2 h, 3 min and 4 s is formatted as "1d
    // 02:03:04".
    const Poco::Timespan up = _running ? Poco::Timespan(Poco::Timestamp() - _startTime) : Poco::Timespan();
    report["started"] = Poco::DateTimeFormatter::format(up, "%dd %H:%M:%S");
    _manager->status(report);
    // A stopped server has no input factory; the rest of the report is still given.
    if (_inputFactory) _inputFactory->status(report);
    _agent->describeInstances(report);
    Json::Value addresses(Json::arrayValue);
    // Uses the interface snapshot taken at start; each interface is reported only by its first
    // address, and only when that address is IPv4 or IPv6.
    for (const auto& iface : _interfaces) {
        const auto& list = iface.addressList();
        if (list.empty()) continue;
        const Poco::Net::IPAddress& first = list.front().get<Poco::Net::NetworkInterface::IP_ADDRESS>();
        if (first.family() != Poco::Net::IPAddress::IPv4 && first.family() != Poco::Net::IPAddress::IPv6) continue;
        Json::Value a(Json::objectValue);
        a["name"] = iface.displayName();
        a["network"] = first.toString();
        a["physical"] = Engine::formatHardwareAddress(iface.macAddress());
        addresses.append(a);
    }
    report["addresses"] = addresses;
}

// Both calls return at once; the restart or stop runs later on the ServerWorker thread, in queue
// order.
void Server::restartAsync() { _workerQueue.enqueueNotification(new RestartAsyncNotification); }

void Server::stopAsync() { _workerQueue.enqueueNotification(new StopAsyncNotification); }

Poco::Timestamp Server::startTime() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _startTime;
}

std::vector<Poco::Net::NetworkInterface> Server::interfaces() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _interfaces;
}

// A client set through setAgentClient takes precedence; setting null falls back to the local
// agent.
IAgentClient& Server::currentAgent() const {
    IAgentClient* linked = _agentClientOverride;
    return linked ? *linked : *_agent;
}

void Server::setAgentClient(IAgentClient* client) { _agentClientOverride = client; }

// Output goes through the agent client only while it reports a connection; otherwise it goes to
// the Manager's transports.
IAgentServer& Server::agentOutput() const {
    if (_agentClient && _agentClient->connected()) return *_agentClient;
    return *_manager;
}

// A null clock is ignored and the current clock is kept.
void Server::setClock(std::shared_ptr<Clock> clock) {
    if (clock) _clock = std::move(clock);
}

CallbackRunner& Server::callbacks() { return *_agent; }

ExtensionQueue& Server::extensionQueue() const { return *_extensions; }

// An unknown id gives nullptr; a remote that is found is wrapped in a view bound to the given
// folder.
std::shared_ptr<RemoteAccess> Server::findRemote(const std::string& id, const std::string& folder) {
    RemotePtr remote = _registry->get(id);
    if (!remote) return nullptr;
    return std::make_shared<RemoteView>(std::move(remote), folder);
}

// Created on first use under _mutex; a later setter replaces what the following calls return,
// while earlier callers keep their own shared_ptr.
std::shared_ptr<Platform::ScreenCapture> Server::screenCapture() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!_screenCapture) _screenCapture = Platform::ScreenCapture::create();
    return _screenCapture;
}

void Server::setScreenCapture(std::shared_ptr<Platform::ScreenCapture> screen) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _screenCapture = std::move(screen);
}

std::shared_ptr<Platform::DesktopWindows> Server::desktopWindows() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!_desktopWindows) _desktopWindows = Platform::DesktopWindows::create();
    return _desktopWindows;
}

void Server::setDesktopWindows(std::shared_ptr<Platform::DesktopWindows> windows) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _desktopWindows = std::move(windows);
}

Platform::Processes& Server::processes() { return *_processes; }

void Server::setProcesses(std::unique_ptr<Platform::Processes> processes) { _processes = std::move(processes); }

std::shared_ptr<Platform::SystemInput> Server::systemInput() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (!_systemInput) _systemInput = Platform::SystemInput::create();
    return _systemInput;
}

void Server::setSystemInput(std::shared_ptr<Platform::SystemInput> input) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _systemInput = std::move(input);
}

std::shared_ptr<InputBuilderFactoryImpl> Server::inputFactory() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _inputFactory;
}

// With an Engine this is the folder of the settings file. Without one, a new temporary folder is
// created on the first call and reused until the destructor removes it.
std::string Server::dataFolder() const {
    if (_engine) return Poco::Path(_engine->paths().settingsFile).parent().toString();
    Poco::FastMutex::ScopedLock lock(_libMutex);
    if (_privateDataFolder.empty()) {
        const std::string folder = Poco::Path::forDirectory(Poco::TemporaryFile::tempName()).toString();
        Poco::File(folder).createDirectories();
        _privateDataFolder = folder;
    }
    return _privateDataFolder;
}

// Falls back to the current working directory when there is no Engine or its program path is
// empty.
std::string Server::programFolder() const {
    if (_engine && !_engine->paths().programFile.empty()) return Poco::Path(_engine->paths().programFile).parent().toString();
    return Poco::Path::current();
}

// dataFolder() is called before _libMutex is taken, because without an Engine it locks _libMutex
// itself, and a FastMutex is not recursive.
Platform::Registry& Server::systemRegistry() {
    const std::string folder = dataFolder();
    Poco::FastMutex::ScopedLock lock(_libMutex);
    if (!_systemRegistry) _systemRegistry = Platform::Registry::create(folder);
    return *_systemRegistry;
}

void Server::setSystemRegistry(std::unique_ptr<Platform::Registry> registry) {
    Poco::FastMutex::ScopedLock lock(_libMutex);
    _systemRegistry = std::move(registry);
}

// The setting is always kept in memory but is written to disk only when the config has a file
// path.
void Server::storeConnectSettings(const std::string& name, const Json::Value& value) {
    _config.setConnectSettings(name, value);
    if (!_config.filePath().empty()) _config.save();
}

} // namespace Quenlor
