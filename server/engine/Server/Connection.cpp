/*
 * Turns each packet a client sends into an optional answer. receive records the arrival time, and
 * dispatch handles handshake and authentication itself before anything else. After that it answers
 * the synchronisation requests directly and passes every other request to a Session chosen by the
 * packet's source. handshake issues a fresh server nonce that authenticate's proof must hash
 * together with the client nonce, so a handshake has to come before authentication. The Manager's
 * periodic check drives keepAlive and isDead from the timestamps kept here, and sendPacket and
 * send stamp outgoing packets with this host's identity and the client's destination before
 * handing them to the Manager.
 */
#include "Server/Connection.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"
#include "Remotes/RemoteRegistry.h"
#include "Server/Manager.h"
#include "Server/Server.h"
#include "Server/Session.h"
#include "platform/Platform.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/Timespan.h>
#include <Poco/UUIDGenerator.h>

namespace Quenlor {

namespace {

// Formats a duration as days and clock time, with negative differences clamped to zero; e.g. 90061
// seconds gives "1d 01:01:01".
std::string span(int64_t seconds) {
    return Poco::DateTimeFormatter::format(Poco::Timespan(seconds < 0 ? 0 : seconds, 0), "%dd %H:%M:%S");
}

// Every built-in answer carries its request's code both as action and as response.
Packet answer(ActionCode code) {
    Packet a;
    a.action.set(toByte(code));
    a.response.set(toByte(code));
    return a;
}

} // namespace

Connection::Connection(Server& server, const std::string& name, int authMode, const ConnectionId& id)
    : _server(server),
      _logger(Poco::Logger::get("Connection")),
      _id(id),
      _authMode(authMode),
      _name(name),
      _identity(Poco::Environment::nodeName()),
      _serverCapabilities(Capabilities::serverDefaults()) {
    // All three times start at construction, so a client that never sends anything counts as dead
    // DEAD_AFTER_SECONDS later and gets its first keep-alive after KEEP_ALIVE_SECONDS.
    _started = _lastReceived = _lastKeepAlive = server.clock().now();
}

Connection::~Connection() = default;

std::string Connection::displayName() const {
    // The source from a valid handshake replaces the transport's name; e.g. destination "phone"
    // with user "u1" shows as "phone (u1)".
    std::string n = _destination.empty() ? _name : _destination;
    if (!_user.empty()) n += " (" + _user + ")";
    return n;
}

std::string Connection::name() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return displayName();
}

std::string Connection::cryptoKey() {
    Poco::Mutex::ScopedLock lock(_mutex);
    // Without a user (anonymous mode) the key is the shared password alone; with one it is
    // "user:password", e.g. "u1:pw".
    return _user.empty() ? _password : _user + ":" + _password;
}

std::string Connection::user() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _user;
}

bool Connection::authenticated() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _authenticated;
}

bool Connection::encrypted() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return _encryption;
}

std::optional<Envelope> Connection::receive(const Envelope& envelope) {
    Poco::Mutex::ScopedLock lock(_mutex);
    const Packet& p = envelope.packet;
    if (p.keepAlive.has() && p.keepAlive.get() && _logger.trace()) _logger.trace("%s: keep alive", displayName());
    // Every packet, keep-alives included, refreshes the arrival time that isDead compares against.
    _lastReceived = _server.clock().now();
    // Pure keep-alives and other packets with neither request nor action get no answer.
    if (!p.request.has() && !p.action.has()) return std::nullopt;
    std::optional<Packet> result;
    // A handler's exception is logged and does not leave receive; the client simply gets no
    // answer.
    try {
        result = dispatch(p);
    } catch (const Poco::Exception& e) {
        _logger.error(e.displayText());
        return std::nullopt;
    } catch (const std::exception& e) {
        _logger.error(e.what());
        return std::nullopt;
    }
    if (!result) return std::nullopt;
    result->source.set(_identity);
    // The answer is addressed back to the sender by turning the request's source into its
    // destination.
    result->destination.set(p.source.get());
    // Read after the handler: the answer that switches encryption on is already encrypted.
    return Envelope{std::move(*result), _encryption};
}

std::optional<Packet> Connection::dispatch(const Packet& p) {
    // A packet with only a request and no action is treated as code 0, which no handler case
    // matches.
    const int code = p.action.has() ? p.action.get() : 0;
    switch (code) {
    case toByte(ActionCode::Handshake): return handshake(p);
    case toByte(ActionCode::Authentication): return authenticate(p);
    default: break;
    }
    // Before authentication, AUTH_SESSION connections still reach the session and AUTH_NONE ones
    // skip the check entirely. AUTH_REQUIRED ones throw, which receive turns into a dropped
    // request.
    if (!_authenticated && _authMode != AUTH_NONE) {
        if (_authMode == AUTH_SESSION) return toSession(p);
        _logger.error("%s: unexpected request (%d)", displayName(), _authMode);
        throw Poco::Exception("Unexpected connection request");
    }
    switch (code) {
    case toByte(ActionCode::RemoteList): return remoteList(p);
    case toByte(ActionCode::OneLayout): return oneLayout(p);
    case toByte(ActionCode::FullSync): return fullSync(p);
    case toByte(ActionCode::CombinedHash): return combinedHash(p);
    case toByte(ActionCode::CapabilityUpdate): return capabilityUpdate(p);
    default: return toSession(p);
    }
}

std::optional<Packet> Connection::toSession(const Packet& p) {
    // Sessions are kept per source text, so different senders on one connection get separate
    // Sessions; packets without a source share the "unknown" one.
    const std::string key = p.source.has() ? p.source.get() : "unknown";
    auto it = _sessions.find(key);
    if (it == _sessions.end()) {
        _logger.information("%s: starting new session", displayName());
        it = _sessions.emplace(key, std::make_unique<Session>(_server, *this)).first;
    }
    return it->second->handle(p);
}

Packet Connection::handshake(const Packet& p) {
    // Each handshake makes a new nonce, so a proof computed against an earlier handshake no longer
    // matches.
    _serverNonce = Poco::UUIDGenerator::defaultGenerator().createOne().toString();
    Packet a = answer(ActionCode::Handshake);
    // Only protocol version 10 gets the full answer with capabilities, platform and the security
    // mode the client has to meet.
    if (p.version.has() && p.version.get() == 10) {
        _destination = p.source.get();
        _platform = p.platform.get();
        _logger.information("%s: received valid handshake", displayName());
        if (p.password.has()) {
            _logger.information("%s: supports client nonce", displayName());
            // The client's nonce travels in the password field and is mixed into the proof in
            // checkProof; when it is absent the proof is built with an empty client nonce.
            _clientNonce = p.password.get();
        } else {
            _logger.information("%s: not supporting client nonce", displayName());
            _clientNonce.clear();
        }
        a.version.set(1);
        a.password.set(_serverNonce);
        a.session.set(_id.toString());
        a.capabilities.set(_serverCapabilities);
        a.platform.set(Platform::PLATFORM_TEXT);
        const int mode = _server.config().securityMode();
        // Anonymous mode asks for a password, users mode for user and password, and any other mode
        // is reported as open.
        a.security.set(toByte(mode == EngineConfig2::SECURITY_ANONYMOUS ? SecurityCode::PasswordRequired
                               : mode == EngineConfig2::SECURITY_USERS   ? SecurityCode::UserPasswordRequired
                                                                         : SecurityCode::Open));
    } else {
        if (p.version.has())
            _logger.warning("%s: invalid handshake version (%d)", displayName(), static_cast<int>(p.version.get()));
        else
            _logger.warning("%s: no handshake version received", displayName());
        // A rejected handshake still gets a nonce and the session id, but version 0 and no
        // security field; forgetting the destination makes the display name fall back to _name.
        _destination.clear();
        a.version.set(0);
        a.password.set(_serverNonce);
        a.session.set(_id.toString());
    }
    return a;
}

// The proof is the SHA-256 hex of server nonce, secret text and client nonce. With nonce N, user
// a, secret s and client nonce C it must equal sha256Hex(N + "a:s" + C). The first match fills
// user and password, which cryptoKey later joins.
bool Connection::checkProof(const std::string& proof, std::string& user, std::string& password) const {
    const EngineConfig2& config = _server.config();
    if (config.securityMode() == EngineConfig2::SECURITY_ANONYMOUS) {
        const std::string shared = config.securityPassword();
        if (proof == sha256Hex(_serverNonce + shared + _clientNonce)) {
            user.clear();
            password = shared;
            return true;
        }
    }
    // Reached in every mode, including anonymous mode when the shared password did not match, so
    // configured users can always sign in.
    for (const auto& [name, secret] : config.users()) {
        if (proof == sha256Hex(_serverNonce + name + ":" + secret + _clientNonce)) {
            user = name;
            password = secret;
            return true;
        }
    }
    return false;
}

Packet Connection::authenticate(const Packet& p) {
    const Capabilities& c = p.capabilities.get();
    // Capabilities are stored only when sent; a missing capabilities field, or any of its five
    // flags missing, puts the client in compatibility mode and raises an alert on each such
    // authentication.
    if (p.capabilities.has()) _clientCapabilities = c;
    if (!p.capabilities.has() || !c.actions.has() || !c.sync.has() || !c.grid.has() || !c.fast.has() || !c.loading.has()) {
        Poco::Logger::get("Alerts").warning(
            "Compatibility mode is active. Some features or remotes may not be available. Please update your app to the latest version.");
        _logger.warning("%s: compatibility mode", displayName());
    }
    Packet a = answer(ActionCode::Authentication);
    const EngineConfig2& config = _server.config();
    // With security off, every authentication succeeds without a proof and without encryption.
    if (config.securityMode() == EngineConfig2::SECURITY_NONE) {
        _logger.information("%s: ignoring authentication", displayName());
        _user.clear();
        _authenticated = true;
        _encryption = false;
        a.security.set(toByte(SecurityCode::Open));
        return a;
    }
    std::string user, password;
    // User and password replace the connection's values only on success; a packet without a proof
    // goes straight to failure.
    if (p.password.has() && checkProof(p.password.get(), user, password)) {
        _user = user;
        _password = password;
        _authenticated = true;
        // Switching encryption on here works because receive reads _encryption after this returns,
        // so this Encrypted answer is itself sent encrypted.
        if (config.securityEncryption()) {
            _logger.information("%s: authenticated with encryption", displayName());
            _encryption = true;
            a.security.set(toByte(SecurityCode::Encrypted));
        } else {
            _logger.information("%s: authenticated without encryption", displayName());
            _encryption = false;
            a.security.set(toByte(SecurityCode::Open));
        }
        return a;
    }
    _logger.warning("%s: authentication failed", displayName());
    // Only a missing proof raises an alert; a wrong one is just logged. Either way an earlier
    // successful authentication is revoked.
    if (!p.password.has()) Poco::Logger::get("Alerts").error("Authentication Failed: " + displayName());
    _user.clear();
    _authenticated = false;
    _encryption = false;
    a.security.set(toByte(SecurityCode::Failed));
    return a;
}

Packet Connection::remoteList(const Packet& p) {
    _logger.information("%s: syncing remotes", displayName());
    Packet a = answer(ActionCode::RemoteList);
    RemoteList current = _server.registry().remoteList();
    // The list is sent only when the client's hash is missing or differs; otherwise the answer
    // carries no remotes and the client keeps its copy.
    const bool same = p.remotes.has() && p.remotes.get().hash.has() && p.remotes.get().hash.get() == current.hash.get();
    if (!same) a.remotes.set(std::move(current));
    return a;
}

Packet Connection::oneLayout(const Packet& p) {
    // The exception makes receive log it and send no answer.
    if (!p.id.has()) throw Poco::Exception("Expected layout request ID");
    _logger.information("%s: syncing layout (%s)", displayName(), p.id.get());
    Packet a = answer(ActionCode::OneLayout);
    a.id.set(p.id.get());
    const int32_t h = _server.registry().layoutHash(p.id.get());
    // The layout is sent unless the client already holds one whose hash equals the registry's
    // current one.
    if (!p.layout.has() || !p.layout.get().hash.has() || p.layout.get().hash.get() != h)
        a.layout.set(_server.registry().layout(p.id.get()));
    return a;
}

Packet Connection::fullSync(const Packet& p) {
    RemoteRegistry& registry = _server.registry();
    Packet a = answer(ActionCode::FullSync);
    // The combined hash always goes out, remotes only when the client's list hash differs, and
    // layouts as changedLayouts decides from those the client sent, an empty list if it sent none.
    a.hash.set(registry.hash());
    RemoteList current = registry.remoteList();
    const bool same = p.remotes.has() && p.remotes.get().hash.has() && p.remotes.get().hash.get() == current.hash.get();
    if (!same) a.remotes.set(std::move(current));
    a.layouts.set(registry.changedLayouts(p.layouts.has() ? p.layouts.get() : std::vector<Layout>()));
    const int count = static_cast<int>(a.layouts.get().size());
    if (same)
        _logger.information("%s: syncing same remotes (%d layouts)", displayName(), count);
    else
        _logger.information("%s: syncing new remotes (%d layouts)", displayName(), count);
    return a;
}

Packet Connection::combinedHash(const Packet&) {
    const int32_t h = _server.registry().hash();
    _logger.information("%s: syncing hash (%d)", displayName(), static_cast<int>(h));
    Packet a = answer(ActionCode::CombinedHash);
    a.hash.set(h);
    return a;
}

Packet Connection::capabilityUpdate(const Packet& p) {
    // Only the fast flag can change here, and it is set on both sides so later answers advertise
    // the agreed value; the current server capabilities are returned either way.
    if (p.capabilities.has() && p.capabilities.get().fast.has()) {
        const bool fast = p.capabilities.get().fast.get();
        _logger.information("%s: updating fast capability (%s)", displayName(), std::string(fast ? "true" : "false"));
        _clientCapabilities.fast.set(fast);
        _serverCapabilities.fast.set(fast);
    }
    Packet a = answer(ActionCode::CapabilityUpdate);
    a.capabilities.set(_serverCapabilities);
    return a;
}

void Connection::sendPacket(const Packet& packet) {
    // Encryption, source and destination are read under the lock, and the Manager is called only
    // after the block ends.
    Envelope envelope{packet, false};
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        envelope.encrypted = _encryption;
        envelope.packet.source.set(_identity);
        envelope.packet.destination.set(_destination);
    }
    _server.manager().sendFromInterface(_id, envelope);
}

// Unlike sendPacket, this keeps the encrypted flag the caller put in the envelope.
void Connection::send(Envelope envelope) {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        envelope.packet.source.set(_identity);
        envelope.packet.destination.set(_destination);
    }
    _server.manager().sendFromInterface(_id, envelope);
}

void Connection::keepAlive() {
    Poco::Mutex::ScopedLock lock(_mutex);
    const Poco::Timestamp now = _server.clock().now();
    // Times are whole epoch seconds and the test is strictly greater; e.g. last keep-alive at 100
    // s: a check at 160 s sends nothing, one at 161 s or later sends.
    if (seconds(now) - seconds(_lastKeepAlive) > KEEP_ALIVE_SECONDS) {
        if (_logger.trace()) _logger.trace("%s: keep alive", displayName());
        Packet k;
        k.keepAlive.set(true);
        sendPacket(k);
        _lastKeepAlive = now;
    }
}

bool Connection::isDead() {
    Poco::Mutex::ScopedLock lock(_mutex);
    // E.g. last packet at 1000 s: still alive at 1120 s, dead from 1121 s on.
    if (seconds(_server.clock().now()) - seconds(_lastReceived) > DEAD_AFTER_SECONDS) {
        if (_logger.trace()) _logger.trace("%s: dead", displayName());
        return true;
    }
    return false;
}

// started and active are durations formatted by span; e.g. 3725 seconds since the last packet
// shows active as "0d 01:02:05".
void Connection::status(Json::Value& object) {
    Poco::Mutex::ScopedLock lock(_mutex);
    const int64_t now = seconds(_server.clock().now());
    object["id"] = _id.toString();
    object["identity"] = _identity;
    object["destination"] = _destination;
    object["encrypted"] = _encryption;
    object["authenticated"] = _authenticated;
    object["started"] = span(now - seconds(_started));
    object["active"] = span(now - seconds(_lastReceived));
    object["sessions"] = static_cast<int>(_sessions.size());
    object["username"] = _user;
}

} // namespace Quenlor
