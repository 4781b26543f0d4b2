#pragma once
// Connection: the server side of one client, from the first handshake to the last keep-alive.
// Answers handshake, authentication and synchronisation itself and hands remote requests to the
// client's Session. Every operation runs under the connection's own recursive lock, taken after the
// Manager's.

#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/Packet.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Quenlor {

class Server;
class Session;

class Connection {
public:
    // How requests are dispatched before authentication: 0 refuses them (clients), 1 passes them to
    // the session, 2 treats the connection as authenticated.
    enum AuthMode { AUTH_REQUIRED = 0, AUTH_SESSION = 1, AUTH_NONE = 2 };

    // The Manager looks at every connection this often: a keep-alive goes to one that has had none for
    // KEEP_ALIVE_SECONDS, and one silent for DEAD_AFTER_SECONDS is dropped.
    static constexpr long CHECK_PERIOD_MS = 10000;
    static constexpr int64_t KEEP_ALIVE_SECONDS = 60;
    static constexpr int64_t DEAD_AFTER_SECONDS = 120;

    Connection(Server& server, const std::string& name, int authMode, const ConnectionId& id);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Handles one received packet; the answer, if any, is for the transport to send back.
    std::optional<Envelope> receive(const Envelope& envelope);
    // Pushes a packet to the client, encrypted when the connection is.
    void sendPacket(const Packet& packet);
    void send(Envelope envelope);
    // A keep-alive when nothing was sent as keep-alive for more than KEEP_ALIVE_SECONDS.
    void keepAlive();
    // True when nothing arrived for more than DEAD_AFTER_SECONDS.
    bool isDead();

    std::string name();        // the display name
    std::string cryptoKey();   // the key text of the packet codec
    void status(Json::Value& object);
    const ConnectionId& id() const { return _id; }
    std::string user();
    bool authenticated();
    bool encrypted();

private:
    std::optional<Packet> dispatch(const Packet& p);
    Packet handshake(const Packet& p);
    Packet authenticate(const Packet& p);
    bool checkProof(const std::string& proof, std::string& user, std::string& password) const;
    Packet remoteList(const Packet& p);
    Packet oneLayout(const Packet& p);
    Packet fullSync(const Packet& p);
    Packet combinedHash(const Packet& p);
    Packet capabilityUpdate(const Packet& p);
    std::optional<Packet> toSession(const Packet& p);
    std::string displayName() const;
    int64_t seconds(const Poco::Timestamp& t) const { return t.epochMicroseconds() / 1000000; }

    Server& _server;
    Poco::Logger& _logger;
    mutable Poco::Mutex _mutex;   // recursive
    ConnectionId _id;
    int _authMode;
    std::string _name;
    std::string _identity;
    std::string _serverNonce;
    std::string _clientNonce;
    std::string _destination;
    std::string _platform;
    std::string _user;
    std::string _password;
    bool _authenticated = false;
    bool _encryption = false;
    Capabilities _serverCapabilities;
    Capabilities _clientCapabilities;
    Poco::Timestamp _started;
    Poco::Timestamp _lastReceived;
    Poco::Timestamp _lastKeepAlive;
    std::map<std::string, std::unique_ptr<Session>> _sessions;
};

} // namespace Quenlor
