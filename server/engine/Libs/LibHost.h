#pragma once
// LibHost: what the native libraries need from the running server: where agent requests go, the
// clock of their timers, the settings, the queue to outside extensions and the screen. The server
// implements it.

#include <memory>

#include <json/json.h>

#include <string>

namespace Quenlor {

namespace Platform {
class DesktopWindows;
class Processes;
class ScreenCapture;
class Registry;
}

class Clock;
class EngineConfig2;
class InputBuilderFactoryImpl;
class ExtensionQueue;
class IAgentClient;

class LibHost {
public:
    virtual ~LibHost();
    // The current agent client (the local Agent, or the agent link while a tray process serves the
    // service), asked on every call.
    virtual IAgentClient& currentAgent() const = 0;
    virtual const Clock& clock() const = 0;
    virtual const EngineConfig2& config() const = 0;
    // Where the extension library queues requests for outside programs.
    virtual ExtensionQueue& extensionQueue() const = 0;
    // The screen of the desktop the server serves (the screen library); never null.
    virtual std::shared_ptr<Platform::ScreenCapture> screenCapture() const = 0;
    // The desktop's windows (the win library); never null.
    virtual std::shared_ptr<Platform::DesktopWindows> desktopWindows() const = 0;
    // The programs scripts run and start, and their waits: interrupted while the server stops, so a
    // program that never ends cannot hold the stop.
    virtual Platform::Processes& processes() = 0;

    // The input builder factory of the running server; null while the server is stopped.
    virtual std::shared_ptr<InputBuilderFactoryImpl> inputFactory() const = 0;

    // The data folder, ending with a separator.
    virtual std::string dataFolder() const = 0;
    // The folder of the server program, ending with a separator.
    virtual std::string programFolder() const = 0;
    // The registry of the registry library.
    virtual Platform::Registry& systemRegistry() = 0;
    // Replaces the credentials of one online service (the member name of "connect") and saves the
    // settings (a refreshed token).
    virtual void storeConnectSettings(const std::string& name, const Json::Value& value) = 0;
};

} // namespace Quenlor
