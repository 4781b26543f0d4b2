/*
 * Runs on the service side of the agent link. It listens on loopback at advanced.agent-port and
 * accepts a tray only when the socket's owner is user 0, the service's own user, or listed in
 * advanced.agent-users. While any tray is connected it registers itself with
 * `Server::setAgentClient`, and its load, state, action, update and stop calls become coded
 * packets that `forward` sends to the newest tray. Packets the tray sends back are handed to the
 * Manager by the session they carry. `_clients` and `_credentials` are guarded by `_clientsMutex`.
 */
#include "Server/AgentServer.h"

#include "Config/EngineConfig2.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "platform/PeerCredentials.h"

#include <Poco/NumberParser.h>
#include <Poco/UUIDGenerator.h>

namespace Quenlor {

namespace {

constexpr const char* LINK_ADDRESS = "127.0.0.1";
constexpr uint8_t LINK_LOAD = 3;
constexpr uint8_t LINK_UNLOAD = 4;
constexpr uint8_t LINK_STATE = 5;
constexpr uint8_t LINK_ACTION = 7;
constexpr uint8_t LINK_UPDATE = 11;
constexpr uint8_t LINK_STOP = 12;

} // namespace

// One static key set for every `AgentServer`, defined before any constructor runs, so the base
// class can be given a reference to it.
AgentServer::NoKeys AgentServer::_noKeys;

AgentServer::AgentServer(Server& server) : TCPInterfaceBase(server.manager(), _noKeys, "AgentServer"), _server(server) {}

AgentServer::~AgentServer() { stop(); }

bool AgentServer::start() {
    {
        Poco::FastMutex::ScopedLock lock(_clientsMutex);
        // Created lazily unless `setPeerCredentials` put another in first.
        if (!_credentials) _credentials = Platform::PeerCredentials::create();
    }
    return listen(static_cast<unsigned short>(_server.config().getInt("advanced.agent-port", 9595)), LINK_ADDRESS);
}

void AgentServer::stop() {
    TCPInterfaceBase::stop();
    Poco::FastMutex::ScopedLock lock(_clientsMutex);
    // The agent client is cleared only if a tray had registered it.
    if (!_clients.empty()) _server.setAgentClient(nullptr);
    _clients.clear();
}

std::size_t AgentServer::trays() const {
    Poco::FastMutex::ScopedLock lock(_clientsMutex);
    return _clients.size();
}

void AgentServer::setPeerCredentials(std::unique_ptr<Platform::PeerCredentials> credentials) {
    Poco::FastMutex::ScopedLock lock(_clientsMutex);
    _credentials = std::move(credentials);
}

// The owner is looked up from both ends of the socket. Owner 0 or the current user is accepted.
// Otherwise each advanced.agent-users entry is compared, a numeric entry as a user id and any
// other entry resolved through `userId`. An owner that cannot be found is refused.
bool AgentServer::allowed(const Poco::Net::StreamSocket& socket) {
    const Poco::Net::SocketAddress peer = socket.peerAddress();
    const Poco::Net::SocketAddress local = socket.address();
    Poco::FastMutex::ScopedLock lock(_clientsMutex);
    const std::optional<unsigned> owner =
        _credentials->socketOwner(peer.host().toString(), peer.port(), local.host().toString(), local.port());
    if (owner) {
        if (*owner == 0 || *owner == _credentials->currentUser()) return true;
        for (const auto& name : _server.config().getStringList("advanced.agent-users")) {
            unsigned number = 0;
            const std::optional<unsigned> user =
                Poco::NumberParser::tryParseUnsigned(name, number) ? std::optional<unsigned>(number) : _credentials->userId(name);
            if (user && *user == *owner) return true;
        }
        _logger.warning("refused %s: user %u may not run remotes for this service (advanced.agent-users)", peer.toString(), *owner);
    } else {
        _logger.warning("refused %s: its user could not be told", peer.toString());
    }
    return false;
}

ConnectionId AgentServer::createConnection(const Poco::Net::StreamSocket& socket) {
    // Nothing is recorded for a refused peer.
    if (!allowed(socket)) return ConnectionId();
    const ConnectionId id = Poco::UUIDGenerator::defaultGenerator().createOne();
    {
        Poco::FastMutex::ScopedLock lock(_clientsMutex);
        _clients.push_back(id);
        // Registered under the lock on each accept, so requests from then on go to the trays.
        _server.setAgentClient(this);
    }
    _logger.information("accepted");
    return id;
}

// Removes the first matching id. When the last tray leaves, the agent client is cleared so the
// service runs remotes itself again.
void AgentServer::connectionClosed(const ConnectionId& id) {
    {
        Poco::FastMutex::ScopedLock lock(_clientsMutex);
        for (auto it = _clients.begin(); it != _clients.end(); ++it) {
            if (*it == id) {
                _clients.erase(it);
                break;
            }
        }
        // Without a tray the service runs its remotes itself again.
        if (_clients.empty()) _server.setAgentClient(nullptr);
    }
    _logger.information("stopped");
}

void AgentServer::packetReceived(const ConnectionId& id, Envelope& envelope) {
    Packet& packet = envelope.packet;
    Poco::UUID session;
    // The session comes from the one `AgentClient::send` stamps; a packet without one cannot be
    // routed and is dropped.
    if (!packet.session.has() || !session.tryParse(packet.session.get())) {
        _logger.error("%s: packet without a valid session dropped", id.toString());
        return;
    }
    // The packet goes out through the Manager as the tray built it, session field included.
    _server.manager().send(session, packet);
}

std::shared_ptr<Poco::Net::SocketReactor> AgentServer::makeReactor() {
    // A reactor that sleeps in poll between packets: the link's traffic comes in bursts that the
    // other threads of the road (router, event loop, the client transport) already poll on for;
    // one more thread polling on a two-core machine only makes them all give up and sleep.
    return std::make_shared<Poco::Net::SocketReactor>();
}

// The session is always set, so a stop built here takes the session branch of
// `AgentClient::dispatch`.
Packet AgentServer::targetPacket(uint8_t code, const AgentTarget& target) {
    Packet packet;
    packet.action.set(code);
    packet.id.set(target.remote);
    packet.password.set(target.user);   // the user name travels in the Password field
    packet.session.set(target.session.toString());
    return packet;
}

// Only the most recently accepted tray receives requests; earlier ones stay connected but get
// nothing. With no tray, the request is logged and dropped.
void AgentServer::forward(const Packet& packet) {
    ConnectionId tray;
    {
        Poco::FastMutex::ScopedLock lock(_clientsMutex);
        if (!_clients.empty()) tray = _clients.back();
    }
    if (tray.isNull()) {
        _logger.information("no clients");
        return;
    }
    // Sent after the lock is released, so the socket write does not hold up accepts or closes.
    send(tray, Envelope{packet, false});
}

void AgentServer::load(const AgentTarget& target) { forward(targetPacket(LINK_LOAD, target)); }

void AgentServer::unload(const AgentTarget& target) { forward(targetPacket(LINK_UNLOAD, target)); }

void AgentServer::state(const AgentTarget& target) { forward(targetPacket(LINK_STATE, target)); }

void AgentServer::action(const AgentTarget& target, const Action& action) {
    Packet packet = targetPacket(LINK_ACTION, target);
    packet.run.set(action);
    forward(packet);
}

void AgentServer::update(const AgentTarget& target, const Layout& layout) {
    Packet packet = targetPacket(LINK_UPDATE, target);
    packet.layout.set(layout);
    forward(packet);
}

void AgentServer::stopSession(const AgentTarget& target) { forward(targetPacket(LINK_STOP, target)); }

// No session field, so the tray's `dispatch` takes the id branch; `stopAll` below omits both
// fields.
void AgentServer::stopRemote(const std::string& remoteId) {
    Packet packet;
    packet.action.set(LINK_STOP);
    packet.id.set(remoteId);
    forward(packet);
}

void AgentServer::stopAll() {
    Packet packet;
    packet.action.set(LINK_STOP);
    forward(packet);
}

} // namespace Quenlor
