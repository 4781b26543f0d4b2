#pragma once
// AgentServer: the service side of the agent link. A TCP listener on the loopback address
// (advanced.agent-port) that tray processes of the desktop session connect to; while one is
// connected, the service's agent requests go to the most recently accepted tray, and the packets
// that tray's agent produces come back here and are delivered to the service's clients.
// Only a tray of the service's own user, of root or of a user named in advanced.agent-users is
// accepted: the peer's owner is read from the system's socket table.

#include "Core/AgentInterfaces.h"
#include "Interface/TCPInterfaceBase.h"
#include "Protocol/PacketKeys.h"

#include <Poco/Mutex.h>

#include <deque>
#include <memory>

namespace Quenlor {

class Server;

namespace Platform {
class PeerCredentials;
}

class AgentServer : public TCPInterfaceBase, public IAgentClient {
public:
    explicit AgentServer(Server& server);
    ~AgentServer() override;

    // Listens on 127.0.0.1 at advanced.agent-port; true when listening.
    bool start() override;
    // Closes every tray connection and the listener; requests go back to the local agent.
    void stop() override;

    // The transport's state beside the agent's state request.
    using TCPInterfaceBase::state;
    // The number of trays connected now.
    std::size_t trays() const;
    // The credentials lookup; the system's own unless a test puts another one in before start.
    void setPeerCredentials(std::unique_ptr<Platform::PeerCredentials> credentials);

    void load(const AgentTarget& target) override;
    void unload(const AgentTarget& target) override;
    void action(const AgentTarget& target, const Action& action) override;
    void state(const AgentTarget& target) override;
    void update(const AgentTarget& target, const Layout& layout) override;
    void stopSession(const AgentTarget& target) override;
    void stopRemote(const std::string& remoteId) override;
    void stopAll() override;

protected:
    ConnectionId createConnection(const Poco::Net::StreamSocket& socket) override;
    void connectionClosed(const ConnectionId& id) override;
    void packetReceived(const ConnectionId& id, Envelope& envelope) override;
    std::shared_ptr<Poco::Net::SocketReactor> makeReactor() override;

private:
    // The link is never encrypted: no connection has a key.
    class NoKeys : public PacketKeys {
    public:
        std::string getCryptoKeyForConnection(const ConnectionId&) override { return std::string(); }
        std::string securityPassword() override { return std::string(); }
    };

    // Whether the peer's user may serve the service's remotes; logs a refusal.
    bool allowed(const Poco::Net::StreamSocket& socket);
    void forward(const Packet& packet);
    static Packet targetPacket(uint8_t code, const AgentTarget& target);

    Server& _server;
    static NoKeys _noKeys;
    mutable Poco::FastMutex _clientsMutex;
    std::deque<ConnectionId> _clients;   // accept order: the last one receives
    std::unique_ptr<Platform::PeerCredentials> _credentials;   // under _clientsMutex
};

} // namespace Quenlor
