#pragma once
// Server: the running core. Owns the Manager (and with it the transports), the remote registry,
// the loader, the router, the extension dispatcher, the directory scanner, the input factory, the
// ServerWorker thread, the Agent and both ends of the agent link, and starts and stops them in a
// fixed order.

#include "Scripting/ScriptHost.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Quenlor {

class Engine;
class Server;
class EngineConfig2;
class Manager;
class RemoteRegistry;
class Loader;
class Router;
class ExtensionDispatcher;
class InputBuilderFactoryImpl;
class Agent;
class AgentClient;
class AgentServer;
class IAgentClient;
class IAgentServer;
class Clock;
class Scanner;
namespace Platform {
class Registry;
}

namespace Platform {
class DesktopWindows;
class Processes;
class ScreenCapture;
class SystemInput;
}

enum class StartMode { None = 0, Service = 1, Tray = 2 };

class RestartAsyncNotification : public Poco::Notification {};
class StopAsyncNotification : public Poco::Notification {};
class ServerStopNotification : public Poco::Notification {};

// Runs asynchronous restart and stop requests (from the web manager) off the request threads.
class ServerWorker : public Poco::Runnable {
public:
    ServerWorker(Server& server, Poco::NotificationQueue& queue);
    void run() override;

private:
    Server& _server;
    Poco::NotificationQueue& _queue;
};

class Server : public ScriptHost {
public:
    // engine may be null in tests that build a Server around a bare configuration.
    Server(Engine* engine, EngineConfig2& config);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the components; does nothing and returns 0 when already running.
    int start(StartMode mode);
    // Stops the components in reverse; does nothing and returns 0 when not running.
    int stop();
    // Stop, empty the registry, reload the remotes silently, start in mode None.
    void restart();
    void restartAsync();
    void stopAsync();

    bool running() const { return _running; }
    // The status report: version and machine facts, the Manager's report, the input factory's and
    // the agent's descriptions, the network addresses of the start snapshot.
    void status(Json::Value& report);
    Poco::Timestamp startTime() const;
    std::vector<Poco::Net::NetworkInterface> interfaces() const;

    Engine* engine() const { return _engine; }
    EngineConfig2& config() const override { return _config; }
    Manager& manager() const { return *_manager; }
    RemoteRegistry& registry() const { return *_registry; }
    Loader& loader() const { return *_loader; }
    Router& router() const { return *_router; }
    ExtensionDispatcher& extensions() const { return *_extensions; }
    ExtensionQueue& extensionQueue() const override;
    Scanner& scanner() const { return *_scanner; }
    Agent& agent() const { return *_agent; }
    AgentClient& agentClient() const { return *_agentClient; }
    AgentServer& agentServer() const { return *_agentServer; }
    // Empty while stopped.
    std::shared_ptr<InputBuilderFactoryImpl> inputFactory() const override;
    // Where agent requests go now: the agent link while a tray process serves the service,
    // otherwise the local Agent.
    IAgentClient& currentAgent() const override;
    // The agent link installs itself here while a tray process serves the service's requests;
    // null returns requests to the local Agent.
    void setAgentClient(IAgentClient* client);
    // Where the agent's packets for clients go: the agent link while this tray process serves a
    // service, otherwise the Manager.
    IAgentServer& agentOutput() const;
    // The clock of time-based behaviour; tests put a manual one in before start.
    Clock& clock() const override { return *_clock; }
    void setClock(std::shared_ptr<Clock> clock);
    // The screen the libraries capture: the platform's, made on first use; tests put another one in.
    std::shared_ptr<Platform::ScreenCapture> screenCapture() const override;
    void setScreenCapture(std::shared_ptr<Platform::ScreenCapture> screen);
    // The desktop's windows: the platform's, made on first use; tests put another one in.
    std::shared_ptr<Platform::DesktopWindows> desktopWindows() const override;
    void setDesktopWindows(std::shared_ptr<Platform::DesktopWindows> windows);
    // Interrupted by stop before the agent waits for the scripts, resumed by start.
    Platform::Processes& processes() override;
    void setProcesses(std::unique_ptr<Platform::Processes> processes);
    // Where legacy input goes: the platform's, made on first use; tests put another one in before start.
    std::shared_ptr<Platform::SystemInput> systemInput() const;
    void setSystemInput(std::shared_ptr<Platform::SystemInput> input);

    // What running remotes reach: the agent runs their callbacks; remotes come from the registry.
    CallbackRunner& callbacks() override;
    std::shared_ptr<RemoteAccess> findRemote(const std::string& id, const std::string& folder) override;

    // The engine's data folder; a Server built without an Engine uses a private temporary folder,
    // made on first use and removed with the Server.
    std::string dataFolder() const override;
    // The folder of the program file; without an Engine the working folder.
    std::string programFolder() const override;
    // The registry store in the data folder, opened on first use; tests put another one in first.
    Platform::Registry& systemRegistry() override;
    void setSystemRegistry(std::unique_ptr<Platform::Registry> registry);
    void storeConnectSettings(const std::string& name, const Json::Value& value) override;

private:
    Poco::Logger& _logger;
    std::shared_ptr<Clock> _clock;
    Engine* _engine;
    EngineConfig2& _config;
    std::atomic<bool> _running{false};
    Poco::Timestamp _startTime;
    mutable Poco::FastMutex _mutex;
    // Held by start, stop and restart, so they never overlap.
    std::recursive_mutex _lifecycle;
    std::vector<Poco::Net::NetworkInterface> _interfaces;
    std::unique_ptr<Manager> _manager;
    std::unique_ptr<RemoteRegistry> _registry;
    std::unique_ptr<Loader> _loader;
    std::unique_ptr<Router> _router;
    std::unique_ptr<ExtensionDispatcher> _extensions;
    class ScannerLink;
    std::unique_ptr<ScannerLink> _scannerLink;
    std::unique_ptr<Scanner> _scanner;
    std::shared_ptr<InputBuilderFactoryImpl> _inputFactory;
    Poco::NotificationQueue _workerQueue;
    std::unique_ptr<ServerWorker> _worker;
    Poco::Thread _workerThread;
    std::unique_ptr<Agent> _agent;
    std::unique_ptr<AgentClient> _agentClient;
    std::unique_ptr<AgentServer> _agentServer;
    std::atomic<IAgentClient*> _agentClientOverride{nullptr};
    mutable std::shared_ptr<Platform::ScreenCapture> _screenCapture;   // under _mutex
    mutable std::shared_ptr<Platform::DesktopWindows> _desktopWindows;   // under _mutex
    std::unique_ptr<Platform::Processes> _processes;   // made with the Server
    mutable std::shared_ptr<Platform::SystemInput> _systemInput;       // under _mutex
    mutable Poco::FastMutex _libMutex;   // guards the two members below
    mutable std::string _privateDataFolder;
    std::unique_ptr<Platform::Registry> _systemRegistry;
};

} // namespace Quenlor
