/*
 * Owns the client transports and routes traffic between them and the connections they open. A
 * transport registers each new peer through addConnection, which creates a Connection and records
 * the transport in _routes. Received envelopes go to receiveFromConnection, replies and pushes go
 * back through sendFromConnection and sendFromInterface, and removeConnection or the timer's sweep
 * ends a connection. Writers hold both the recursive _lock (taken with a timeout through
 * TimedLock) and an exclusive _tableLock, while push lookups hold _tableLock shared on its own.
 * inspectNetwork records LAN, WAN and firewall findings, which status reports together with the
 * transports' states and every connection.
 */
#include "Server/Manager.h"

#include "Config/EngineConfig2.h"
#include "Interface/BluetoothInterface2.h"
#include "Interface/DiscoveryInterface.h"
#include "Interface/HTTP/HTTPInterface.h"
#include "Interface/TCPInterface.h"
#include "Interface/UDPInterface.h"
#include "Server/Connection.h"
#include "Server/Engine.h"
#include "Server/Server.h"
#include "Server/ServerHTTPHost.h"
#include "platform/Firewall.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

namespace Quenlor {

// Takes the Manager lock for at most LOCK_TIMEOUT_MS; when it runs out the operation logs
// "potential deadlock at Manager::<operation>" and decides what to do from acquired().
class Manager::TimedLock {
public:
    // Waits up to LOCK_TIMEOUT_MS through tryLock; warningOnly only lowers the timeout message
    // from error to warning, and each caller decides on its own whether to go on.
    TimedLock(Manager& m, const char* operation, bool warningOnly = false) : _mutex(m._lock) {
        _acquired = _mutex.tryLock(LOCK_TIMEOUT_MS);
        if (!_acquired) {
            const std::string text = std::string("potential deadlock at Manager::") + operation;
            if (warningOnly)
                m._logger.warning(text);
            else
                m._logger.error(text);
        }
    }
    // Unlocks only when the lock was taken, so a timed-out attempt never unlocks a mutex that
    // another thread holds.
    ~TimedLock() {
        if (_acquired) _mutex.unlock();
    }
    bool acquired() const { return _acquired; }
    // Lets callers that have no neutral value to return turn a timeout into a
    // Poco::TimeoutException instead of running unguarded.
    void orThrow(const char* operation) const {
        if (!_acquired) throw Poco::TimeoutException(std::string("potential deadlock at Manager::") + operation);
    }
    // Clearing _acquired after unlocking keeps the destructor from unlocking a second time.
    void release() {
        if (_acquired) _mutex.unlock();
        _acquired = false;
    }

private:
    Poco::Mutex& _mutex;
    bool _acquired;
};

// Each transport gets the Manager as its host; _httpHost is built first because the HTTP interface
// is handed a reference to it.
Manager::Manager(Server& server) : _server(server), _logger(Poco::Logger::get("Manager")) {
    _httpHost = std::make_unique<ServerHTTPHost>(server);
    _http = std::make_unique<HTTPInterface>(*this, *_httpHost);
    _tcp = std::make_unique<TCPInterface>(*this, *this);
    _udp = std::make_unique<UDPInterface>(*this, *this);
    _bluetooth = std::make_unique<BluetoothInterface2>(*this);
    _discovery = std::make_unique<DiscoveryInterface>(*this);
}

// stop() runs first, so no transport is running while the objects are destroyed; the resets then
// go in reverse order of construction, which keeps _httpHost alive until the HTTP interface that
// refers to it is gone.
Manager::~Manager() {
    stop();
    _discovery.reset();
    _bluetooth.reset();
    _udp.reset();
    _tcp.reset();
    _http.reset();
    _httpHost.reset();
}

// The timer is created only when none exists, and stop() destroys it, so every start after a stop
// schedules onTimer afresh with a first delay and period of CHECK_PERIOD_MS. inspectNetwork runs
// on the caller's thread, so start returns only after the WAN request (up to 5 s) and the firewall
// query.
void Manager::start() {
    if (!_timer) {
        _timer = std::make_unique<Poco::Util::Timer>();
        _timer->scheduleAtFixedRate(Poco::Util::Timer::func([this] { onTimer(); }), Connection::CHECK_PERIOD_MS,
                                    Connection::CHECK_PERIOD_MS);
    }
    _tcp->start();
    _udp->start();
    _http->start();
    _bluetooth->start();
    _discovery->start();
    inspectNetwork();
}

void Manager::stop() {
    // Not under the lock: stopping a transport reports its peers' removal from the reactor thread.
    _http->stop();
    _tcp->stop();
    _udp->stop();
    _bluetooth->stop();
    _discovery->stop();
    if (_timer) {
        // cancel(true) waits for an onTimer call that is already running before the timer is
        // destroyed.
        _timer->cancel(true);
        _timer.reset();
    }
}

const EngineConfig2& Manager::config() const { return _server.config(); }

const Clock& Manager::clock() const { return _server.clock(); }

// Throws Poco::TimeoutException when the lock is not taken in time, and then nothing is
// registered. Both maps are written under _lock and the exclusive _tableLock, so shared lookups
// never see one map updated without the other. The added event fires after both locks are
// released.
ConnectionId Manager::addConnection(Interface& iface, const std::string& address) {
    ConnectionId id;
    {
        TimedLock lock(*this, "addConnection");
        lock.orThrow("addConnection");
        id = Poco::UUIDGenerator::defaultGenerator().createOne();
        _logger.information("%s: connected", address);
        auto connection = std::make_shared<Connection>(_server, address, 0, id);
        std::unique_lock<std::shared_mutex> table(_tableLock);
        _connections[id] = std::move(connection);
        _routes[id] = &iface;
    }
    added.notify(this, id);
    return id;
}

// gone is declared before the table lock, so its reference is dropped after _tableLock is released
// but while _lock is still held. After that the removed event fires, and the current agent ends
// the session for this id, with the other target fields left empty.
void Manager::removeConnection(const ConnectionId& id) {
    {
        TimedLock lock(*this, "removeConnection");
        lock.orThrow("removeConnection");
        // The connection's own lock (its name) is never taken inside the table lock: a push
        // holds a connection lock while it looks up its route.
        std::shared_ptr<Connection> gone;   // released after the table lock
        auto it = _connections.find(id);
        if (it != _connections.end()) {
            _logger.information("%s: disconnected", it->second->name());
            gone = it->second;
        }
        std::unique_lock<std::shared_mutex> table(_tableLock);
        _connections.erase(id);
        _routes.erase(id);
    }
    removed.notify(this, id);
    _server.currentAgent().stopSession(AgentTarget{id, std::string(), std::string()});
}

// Reads the route under the lock and calls the transport's disconnect with no Manager lock held,
// so any removal that disconnect starts can take the locks itself. An unknown id does nothing.
void Manager::stopConnection(const ConnectionId& id) {
    Interface* iface = nullptr;
    {
        TimedLock lock(*this, "stopConnection");
        lock.orThrow("stopConnection");
        auto it = _routes.find(id);
        if (it != _routes.end()) iface = it->second;
    }
    if (iface) iface->disconnect(id);
}

// The connection handles the envelope while _lock is held, so the packets of different clients are
// processed one at a time. A lock timeout or an unknown id gives std::nullopt, and no answer is
// sent.
std::optional<Envelope> Manager::receiveFromConnection(const ConnectionId& id, const Envelope& envelope) {
    TimedLock lock(*this, "receiveFromConnection");
    if (!lock.acquired()) return std::nullopt;
    auto it = _connections.find(id);
    if (it == _connections.end()) {
        _logger.warning("could not find connection: " + id.toString());
        return std::nullopt;
    }
    // The connection sets Source and Destination of its answer.
    return it->second->receive(envelope);
}

// An unknown id gives an empty key and a warning; a lock timeout throws.
std::string Manager::getCryptoKeyForConnection(const ConnectionId& id) {
    TimedLock lock(*this, "getCryptoKeyForConnection");
    lock.orThrow("getCryptoKeyForConnection");
    auto it = _connections.find(id);
    if (it == _connections.end()) {
        _logger.warning("could not find connection: " + id.toString());
        return std::string();
    }
    return it->second->cryptoKey();
}

std::string Manager::securityPassword() { return _server.config().securityPassword(); }

// Takes only the shared table lock, so a push can go ahead while another client's packet holds
// _lock. An id that has no route is dropped without a log.
void Manager::sendFromInterface(const ConnectionId& id, const Envelope& envelope) {
    Interface* iface = nullptr;
    {
        std::shared_lock<std::shared_mutex> table(_tableLock);
        auto it = _routes.find(id);
        if (it == _routes.end()) return;
        iface = it->second;
    }
    // The write happens outside the lock: transports live as long as the Manager, and a peer that
    // went away meanwhile is simply not found by its transport. Packet handling of every other
    // client goes on while this one is written.
    iface->send(id, envelope);
}

// The shared_ptr copy keeps the Connection alive even if removeConnection erases it before
// sendPacket runs.
void Manager::sendFromConnection(const ConnectionId& id, const Packet& packet) {
    std::shared_ptr<Connection> connection;
    {
        std::shared_lock<std::shared_mutex> table(_tableLock);
        auto it = _connections.find(id);
        if (it == _connections.end()) return;
        connection = it->second;
    }
    // The connection takes its own lock only to stamp the packet and calls back into the Manager
    // without it, so the lock order (Manager, then Connection) holds.
    connection->sendPacket(packet);
}

// A lock timeout logs only a warning and reports 0 instead of throwing.
int Manager::numConnections() {
    TimedLock lock(*this, "numConnections", true);
    if (!lock.acquired()) return 0;
    return static_cast<int>(_connections.size());
}

bool Manager::hasConnection(const ConnectionId& id) {
    TimedLock lock(*this, "hasConnection");
    lock.orThrow("hasConnection");
    return _connections.count(id) != 0;
}

std::shared_ptr<Connection> Manager::connection(const ConnectionId& id) {
    TimedLock lock(*this, "connection");
    lock.orThrow("connection");
    auto it = _connections.find(id);
    return it == _connections.end() ? nullptr : it->second;
}

// A timed-out lock skips this tick. Dead connections are only collected under the lock and stopped
// afterwards, because stopConnection takes the lock again and then calls into the transport.
void Manager::onTimer() {
    std::vector<ConnectionId> dead;
    {
        TimedLock lock(*this, "onTimer", true);
        if (!lock.acquired()) return;
        for (const auto& [id, connection] : _connections) {
            if (connection->isDead())
                dead.push_back(id);
            else
                connection->keepAlive();
        }
    }
    for (const auto& id : dead) stopConnection(id);
}

bool Manager::isLanCandidate(const std::string& displayName, const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip) || ip.family() != Poco::Net::IPAddress::IPv4 || !ip.isSiteLocal())
        return false;
    for (const char* word : {"VMWare", "Hyper-V", "Virtual"})
        if (displayName.find(word) != std::string::npos) return false;
    return true;
}

void Manager::inspectNetwork() {
    inspectLan();
    inspectWan();
    inspectFirewall();
}

// A configured lanAddress is used as it stands, without the candidate test. Otherwise the
// interfaces that are up and have IP addresses are walked in map order, only the first address of
// each is tested, and the first candidate wins.
void Manager::inspectLan() {
    const std::string configured = _server.config().lanAddress();
    bool available = false;
    std::string address;
    bool failed = false;
    if (!configured.empty()) {
        available = true;
        address = configured;
    } else {
        try {
            for (const auto& [index, iface] : Poco::Net::NetworkInterface::map(true, true)) {
                const auto& addresses = iface.addressList();
                if (addresses.empty()) continue;
                const std::string first = addresses.front().get<Poco::Net::NetworkInterface::IP_ADDRESS>().toString();
                _logger.trace("interface: %s (%s)", iface.displayName(), first);
                if (isLanCandidate(iface.displayName(), first)) {
                    available = true;
                    address = first;
                    break;
                }
            }
            if (!available) _logger.trace("not lan interface detected");
        } catch (const Poco::Exception& e) {
            _logger.warning("could not query lan: " + e.displayText());
            failed = true;
        }
    }
    // Only storing the result happens under the lock. A failed query stores "unavailable" with an
    // empty address.
    TimedLock lock(*this, "inspectNetwork");
    if (!lock.acquired()) return;
    if (available || failed) {
        _lanAvailable = available;
        _lanAddress = address;
    }
    // A pass that finds nothing keeps the earlier result.
}

// Unlike the LAN check, every pass overwrites the stored result, so an exception, a status other
// than 200 or a body that is not IPv4 leaves the WAN unavailable with an empty address.
void Manager::inspectWan() {
    const std::string url = _server.config().wanUrl();
    bool available = false;
    std::string address;
    // No service configured: nothing leaves the machine.
    if (!url.empty()) {
        // The request runs outside the Manager lock: a slow service must not stall packet handling.
        try {
            Poco::URI uri(url);
            // Only plain http is accepted; any other scheme ends up in the catch below with a
            // warning.
            if (uri.getScheme() != "http") throw Poco::InvalidArgumentException("unsupported scheme in advanced.wan-url", uri.getScheme());
            Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
            session.setTimeout(Poco::Timespan(5, 0));
            std::string path = uri.getPathAndQuery();
            if (path.empty() || path == "/") path = "/whats-my-ip";
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
            session.sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::istream& in = session.receiveResponse(response);
            std::string body;
            Poco::StreamCopier::copyToString(in, body);
            // The whole body must parse as an IPv4 address; a status other than 200 leaves the
            // result unavailable without a warning.
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
                Poco::Net::IPAddress ip;
                if (Poco::Net::IPAddress::tryParse(body, ip) && ip.family() == Poco::Net::IPAddress::IPv4) {
                    available = true;
                    address = body;
                } else {
                    _logger.warning("invalid wan address recived: " + body);
                }
            }
        } catch (const Poco::Exception& e) {
            _logger.warning("could not query wan: " + e.displayText());
        }
    }
    TimedLock lock(*this, "inspectNetwork");
    if (!lock.acquired()) return;
    _wanAvailable = available;
    _wanAddress = address;
}

// The firewall query also runs outside the lock, and lanAddress() takes _lock only briefly. When
// there is no Engine, an empty program path is passed.
void Manager::inspectFirewall() {
    // The port clients are told to use (the settings' one, 9512 unless changed).
    const int port = _server.config().getInt("interfaces.tcp.port");
    const std::string program = _server.engine() ? _server.engine()->paths().programFile : std::string();
    const Platform::Firewall::Answer answer = Platform::Firewall::create()->isPortAllowed(program, port, lanAddress());
    if (answer.available) {
        if (_logger.trace()) _logger.trace("firewall: " + answer.detail);
        if (answer.allowed)
            _logger.information("firewall allowing port");
        else
            _logger.warning("firewall not allowing port");
    } else if (!_firewallUnknownSaid.exchange(true)) {
        // Said once: without a firewall manager there is nothing to warn about on every start.
        if (answer.detail.find("no firewall manager") != std::string::npos)
            _logger.information("the firewall was not inspected: " + answer.detail);
        else
            _logger.warning("could not inspect firewall: " + answer.detail);
    }
    TimedLock lock(*this, "inspectNetwork");
    if (!lock.acquired()) return;
    // allowed is stored only together with available, so an answer that could not be obtained is
    // reported as not allowed.
    _firewallAvailable = answer.available;
    _firewallAllowed = answer.available && answer.allowed;
}

// These getters wait on _lock with no timeout, unlike the operations that go through TimedLock.
std::string Manager::wanAddress() const {
    Poco::Mutex::ScopedLock lock(_lock);
    return _wanAddress;
}

bool Manager::wanAvailable() const {
    Poco::Mutex::ScopedLock lock(_lock);
    return _wanAvailable;
}

std::string Manager::lanAddress() const {
    Poco::Mutex::ScopedLock lock(_lock);
    return _lanAddress;
}

bool Manager::lanAvailable() const {
    Poco::Mutex::ScopedLock lock(_lock);
    return _lanAvailable;
}

// After a lock timeout the report is left without these sections.
void Manager::status(Json::Value& report) {
    TimedLock lock(*this, "status", true);
    if (!lock.acquired()) return;
    // The wifi entry shows UDP's state when TCP has started and TCP's own state otherwise, so a
    // TCP interface that failed to start is reported with its own message.
    const Interface& wifi = _tcp->state() == InterfaceState::Started ? static_cast<const Interface&>(*_udp) : *_tcp;
    Json::Value& interfaces = report["interfaces"];
    interfaces["wifi"]["status"] = interfaceStateName(wifi.state());
    interfaces["wifi"]["error"] = wifi.message();
    interfaces["bt"]["status"] = interfaceStateName(_bluetooth->state());
    interfaces["bt"]["error"] = _bluetooth->message();
    interfaces["ad"]["status"] = interfaceStateName(_discovery->state());
    interfaces["ad"]["error"] = _discovery->message();
    interfaces["http"]["status"] = interfaceStateName(_http->state());
    interfaces["http"]["error"] = _http->message();
    report["network"]["wan"]["available"] = _wanAvailable;
    report["network"]["wan"]["address"] = _wanAddress;
    report["network"]["lan"]["available"] = _lanAvailable;
    report["network"]["lan"]["address"] = _lanAddress;
    report["firewall"]["available"] = _firewallAvailable;
    report["firewall"]["allowed"] = _firewallAllowed;
    Json::Value connections(Json::arrayValue);
    for (const auto& [id, connection] : _connections) {
        Json::Value c(Json::objectValue);
        connection->status(c);
        connections.append(c);
    }
    report["connections"] = connections;
}

} // namespace Quenlor
