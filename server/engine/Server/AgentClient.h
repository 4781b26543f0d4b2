#pragma once
// AgentClient: the tray side of the agent link. When the service "quenlor" runs, the tray process
// connects to its AgentServer on the loopback address (advanced.agent-port), runs the requests the
// service forwards on its own Agent, and sends the packets that agent produces back over the link
// instead of through its own Manager; the service owns the transports meanwhile.

#include "Core/AgentInterfaces.h"
#include "Protocol/PacketKeys.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Poco {
class Thread;
namespace Net {
class SocketReactor;
}
} // namespace Poco

namespace Quenlor {

class Server;
class TCPClient;
class FrameWriter;
struct TCPClientReceivedEventArgs;
struct TCPClientStoppedEventArgs;

namespace Platform {
class ServiceControl;
}

class AgentClient : public IAgentServer {
public:
    // The name of the service whose link a tray process looks for.
    static constexpr const char* SERVICE_NAME = "quenlor";
    static constexpr int ATTEMPTS = 5;
    static constexpr long ATTEMPT_PAUSE_MS = 500;

    explicit AgentClient(Server& server);
    ~AgentClient() override;

    // Links to the running service, if there is one (up to five attempts, 500 ms apart).
    void start();
    // Ends the link (server stop).
    void stop();
    // True while linked to a running service, which then owns the transports. A link that the
    // service drops stays flagged until the tray's server stops; meanwhile the tray links again
    // as soon as the service runs again (checked every retry interval).
    bool connected() const { return _connected; }
    void setRetryInterval(std::chrono::milliseconds interval);

    // Sends one packet of the tray's agent to a session of the service.
    void send(const ConnectionId& session, const Packet& packet) override;

    // The service control asked whether the service runs; the system's own unless a test puts
    // another one in before start.
    void setServiceControl(std::unique_ptr<Platform::ServiceControl> control);

private:
    class NoKeys : public PacketKeys {
    public:
        std::string getCryptoKeyForConnection(const ConnectionId&) override { return std::string(); }
        std::string securityPassword() override { return std::string(); }
    };

    bool serviceRunning();
    // One connection to the service's link; false with error set when it failed.
    bool attach(std::string& error);
    // Ends the link's reactor, writer and socket (not on the reactor's own thread).
    void detach();
    void startWatch();
    void watch();
    void onReceived(const void* sender, TCPClientReceivedEventArgs& args);
    void onStopped(const void* sender, TCPClientStoppedEventArgs& args);
    void dispatch(const Packet& packet);

    Server& _server;
    Poco::Logger& _logger;
    NoKeys _keys;
    std::unique_ptr<Platform::ServiceControl> _control;
    std::atomic<bool> _connected{false};
    Poco::FastMutex _mutex;   // guards the link objects below
    std::shared_ptr<Poco::Net::SocketReactor> _reactor;
    std::shared_ptr<Poco::Thread> _thread;
    std::shared_ptr<FrameWriter> _writer;
    std::shared_ptr<TCPClient> _client;
    // The watch thread: links again after the service went away.
    std::thread _watch;
    std::mutex _watchMutex;
    std::condition_variable _watchCv;
    bool _stopping = false;
    bool _linkLost = false;
    std::chrono::milliseconds _retry{2000};
};

} // namespace Quenlor
