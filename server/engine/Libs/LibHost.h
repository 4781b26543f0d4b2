#pragma once
// LibHost: what the native libraries need from the running server: where agent requests go, the
// clock of their timers, the settings, the queue to outside extensions and the screen. The server
// implements it.

#include <memory>

namespace Quenlor {

namespace Platform {
class ScreenCapture;
}

class Clock;
class EngineConfig2;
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
};

} // namespace Quenlor
