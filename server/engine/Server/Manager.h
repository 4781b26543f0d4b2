#pragma once
// Manager: the switchboard between transports and client connections. Owns the five client
// transports, keeps the registry of live connections and the transport that serves each, hands
// received packets to their connection, delivers pushes, gives the packet codec a connection's key,
// drops silent connections, inspects the network and reports all of it.

#include "Core/AgentInterfaces.h"
#include "Interface/TransportHost.h"
#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/PacketKeys.h"

#include <Poco/BasicEvent.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Util/Timer.h>
#include <json/json.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace Quenlor {

class Server;
class Interface;
class Connection;
class TCPInterface;
class UDPInterface;
class HTTPInterface;
class BluetoothInterface2;
class DiscoveryInterface;
class ServerHTTPHost;

class Manager : public PacketKeys, public IAgentServer, public TransportHost {
public:
    // Fired after a connection was added or removed, outside the lock.
    Poco::BasicEvent<const ConnectionId> added;
    Poco::BasicEvent<const ConnectionId> removed;

    // Every operation waits at most this long for the lock.
    static constexpr long LOCK_TIMEOUT_MS = 10000;

    explicit Manager(Server& server);
    ~Manager() override;

    // Starts the timer (every 10 s), the transports (TCP, UDP, HTTP, Bluetooth, discovery), then
    // inspects the network.
    void start();
    // Stops the transports (HTTP, TCP, UDP, Bluetooth, discovery), then the timer.
    void stop();

    const EngineConfig2& config() const override;
    const Clock& clock() const override;
    ConnectionId addConnection(Interface& iface, const std::string& address) override;
    void removeConnection(const ConnectionId& id) override;
    void stopConnection(const ConnectionId& id);
    std::optional<Envelope> receiveFromConnection(const ConnectionId& id, const Envelope& envelope) override;
    std::string getCryptoKeyForConnection(const ConnectionId& id) override;
    std::string securityPassword() override;
    void sendFromInterface(const ConnectionId& id, const Envelope& envelope) override;
    void sendFromConnection(const ConnectionId& id, const Packet& packet);
    void send(const ConnectionId& session, const Packet& packet) override { sendFromConnection(session, packet); }
    int numConnections();
    bool hasConnection(const ConnectionId& id);
    std::shared_ptr<Connection> connection(const ConnectionId& id);
    void status(Json::Value& report);
    void inspectNetwork();
    // Keep-alives for live connections; silent ones are disconnected.
    void onTimer();

    std::string wanAddress() const override;
    bool wanAvailable() const;
    std::string lanAddress() const;
    bool lanAvailable() const;

    TCPInterface& tcp() { return *_tcp; }
    UDPInterface& udp() { return *_udp; }
    HTTPInterface& http() { return *_http; }
    BluetoothInterface2& bluetooth() { return *_bluetooth; }
    DiscoveryInterface& discovery() { return *_discovery; }

    // The LAN address rule: a private IPv4 address on an interface whose name does not say it is virtual.
    static bool isLanCandidate(const std::string& displayName, const std::string& address);

private:
    class TimedLock;
    void inspectLan();
    void inspectWan();
    void inspectFirewall();

    Server& _server;
    Poco::Logger& _logger;
    mutable Poco::Mutex _lock;   // recursive
    // Changed under both _lock and _tableLock; pushes look up under _tableLock alone (shared), so
    // they never wait for a client's packet being handled under _lock.
    mutable std::shared_mutex _tableLock;
    std::map<ConnectionId, std::shared_ptr<Connection>> _connections;
    std::map<ConnectionId, Interface*> _routes;
    std::unique_ptr<Poco::Util::Timer> _timer;
    std::unique_ptr<ServerHTTPHost> _httpHost;   // before the HTTP interface, which uses it
    std::unique_ptr<HTTPInterface> _http;
    std::unique_ptr<TCPInterface> _tcp;
    std::unique_ptr<UDPInterface> _udp;
    std::unique_ptr<BluetoothInterface2> _bluetooth;
    std::unique_ptr<DiscoveryInterface> _discovery;
    bool _wanAvailable = false;
    std::string _wanAddress;
    bool _lanAvailable = false;
    std::string _lanAddress;
    bool _firewallAvailable = false;
    bool _firewallAllowed = false;
    std::atomic<bool> _firewallUnknownSaid{false};
};

} // namespace Quenlor
