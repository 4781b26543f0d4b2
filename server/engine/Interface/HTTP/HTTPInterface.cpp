/*
 * Runs the HTTP interface as one park thread plus a thread pool. The listening socket, idle
 * keep-alive connections and parked long polls all sit in the park's poll set. When one of them
 * becomes readable, the park passes the socket to dispatch. dispatch runs POCO's
 * HTTPServerConnection on a pool thread until a handler detaches the socket: through release (back
 * to the park as idle), through parkPoll (parked as a poll) or through abandon (closed). Each
 * browser connection has a mailbox: send queues envelopes under _runLock and wakes the park, which
 * answers the oldest poll waiting on that id with the queued messages as a JSON array. start
 * builds the factory, socket, pool and park in that order; stop tears them down and then removes
 * every mailbox's connection from the host.
 */
#include "Interface/HTTP/HTTPInterface.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Interface/HTTP/ExtensionDispatcher.h"
#include "Interface/HTTP/HTTPFactory.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/TransportHost.h"
#include "Protocol/JSONObjectWriter.h"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/PollSet.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <json/json.h>

#include <atomic>
#include <algorithm>
#include <sstream>

namespace Quenlor {

namespace {

// Poco timestamps and timespans count microseconds.
constexpr Poco::Timestamp::TimeDiff MICROS_PER_MS = 1000;

// The longest a parked connection's watcher sleeps when nothing is due: an idle server wakes once a minute.
constexpr long IDLE_WAIT_MS = 60000;

// Produces the same compact form as HTTPHandler::compactJson, but builds a new writer on every
// call.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace

// One thread that watches every connection no pool thread serves: the listening socket, idle
// keep-alive connections and long polls. A connection with a new request goes to the pool; a long
// poll is answered here when its messages come or its time is up. Other threads hand it work
// through a small command list and a wake-up datagram.
class HTTPInterface::Park : public Poco::Runnable {
public:
    // The listening socket is made non-blocking so that accept can loop until it throws. The wake
    // socket takes a free loopback port, and both sockets are polled from the start.
    Park(HTTPInterface& owner, const Poco::Net::ServerSocket& listening, Poco::Timespan keepAlive, Poco::Timespan firstRequest)
        : _owner(owner), _listening(listening), _keepAlive(keepAlive), _firstRequest(firstRequest), _thread("HTTPPark") {
        // Port 0 lets the system choose a port; the address actually bound is read back so that
        // wake can send datagrams to itself.
        _wake.bind(Poco::Net::SocketAddress("127.0.0.1", 0));
        _wake.setBlocking(false);
        _wakeAddress = _wake.address();
        _listening.setBlocking(false);
        _set.add(_listening, Poco::Net::PollSet::POLL_READ);
        _set.add(_wake, Poco::Net::PollSet::POLL_READ);
    }

    ~Park() override { stop(); }

    void start() {
        _thread.start(*this);
        // Set only after the thread has started, so stop joins only a thread that exists.
        _started = true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // A second stop, such as the destructor's call after HTTPInterface::stop, returns
            // here.
            if (_stopped) return;
            _stop = true;
        }
        // force sends the datagram even when a wake-up is marked pending, so the loop is sure to
        // wake and see _stop.
        wake(true);
        // Joined whenever it was started: a thread that ended by itself still finishes its last steps
        // inside POCO, which must not meet the destruction of its thread object.
        if (_started) _thread.join();
        _started = false;
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
        // Entries handed over after the last round of the loop never reached the poll set; they
        // are closed here, under the lock.
        for (auto& entry : _incoming) close(entry.socket);
        _incoming.clear();
    }

    // Idle connections always keep alive and carry no connection id.
    void idle(const Poco::Net::StreamSocket& socket) { add(Entry{socket, Kind::Idle, ConnectionId(), true}); }

    void poll(const Poco::Net::StreamSocket& socket, const ConnectionId& id, bool keepAlive) {
        add(Entry{socket, Kind::Poll, id, keepAlive});
    }

    // Messages were queued for id: its poll, if parked, is answered now.
    void messagesFor(const ConnectionId& id) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_pollIds.count(id)) return;   // nobody waits: the next poll takes them at once
            _ready.insert(id);
        }
        wake();
    }

    void taskEnded() {
        // A finished task only needs to wake the park while connections are waiting for a pool
        // thread.
        if (_backlogged.load()) wake();
    }

    void wake(bool force = false) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Merges wake-ups: one datagram is enough until the loop clears _wakePending; force
            // sends one anyway.
            if (_wakePending && !force) return;
            _wakePending = true;
        }
        try {
            const char byte = 1;
            _wake.sendTo(&byte, 1, _wakeAddress);
        } catch (const Poco::Exception&) {
            // The socket buffer holds plenty of wake-ups already.
        }
    }

    std::size_t polls() const { return _pollCount.load(); }
    std::size_t idles() const { return _idleCount.load(); }

    void run() override {
        // Each round takes the handed-over work, answers due polls, retries the backlog and
        // expires idle sockets, then sleeps in poll for at most nextTimeout.
        for (;;) {
            // Drained before the commands are taken: a wake-up sent after this belongs to later work.
            drainWake();
            std::vector<Entry> incoming;
            std::set<ConnectionId> ready;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // _stop is checked after the wake socket has been drained, so a stop with its
                // forced wake-up ends the loop within one round.
                if (_stop) break;
                incoming.swap(_incoming);
                ready.swap(_ready);
                _wakePending = false;
            }
            const Poco::Timestamp realNow;
            // Polls time out by the host's clock, which checkTimeouts accounts for when it is
            // moved; idle connections time out by real time.
            const Poco::Timestamp clockNow = _owner._host.clock().now();
            for (auto& entry : incoming) {
                if (entry.kind == Kind::Poll) {
                    entry.clockDeadline = clockNow + POLL_WAIT_MS * MICROS_PER_MS;
                    entry.order = ++_order;
                    ready.insert(entry.id);   // messages may have come before it was parked
                } else {
                    entry.realDeadline = realNow + _keepAlive.totalMicroseconds();
                }
                insert(entry);
            }
            answerPolls(ready, clockNow);
            // Connections waiting for a pool thread are retried every round, in arrival order.
            serveBacklog();
            expireIdle(realNow);

            Poco::Net::PollSet::SocketModeMap events;
            try {
                // Blocks until a socket is readable, a wake-up datagram arrives, or the nearest
                // deadline comes.
                events = _set.poll(nextTimeout());
            } catch (const Poco::Exception& e) {
                _owner._logger.error("http park: " + e.displayText());
                // The short pause keeps a poll call that keeps failing from spinning the thread.
                Poco::Thread::sleep(10);
                continue;
            }
            for (const auto& [socket, mode] : events) {
                if (socket == _listening) {
                    accept();
                } else if (socket == _wake) {
                    // drained at the top of the loop
                } else {
                    auto it = _entries.find(socket.impl());
                    if (it == _entries.end()) continue;
                    // Copied before erase, which destroys the map element.
                    Entry entry = it->second;
                    erase(it);
                    if (entry.kind == Kind::Idle) {
                        // An idle socket turned readable: a new request has started, or the peer
                        // closed. Either way, a pool thread reads it.
                        serve(entry.socket);
                    } else {
                        // A parked poll's browser sent something or went away; nothing is owed to it.
                        close(entry.socket);
                    }
                }
            }
        }
        // After the loop, only this thread touches _entries and _backlog, so they are closed
        // without the lock.
        for (auto& [impl, entry] : _entries) close(entry.socket);
        _entries.clear();
        for (auto& socket : _backlog) close(socket);
        _backlog.clear();
        _set.clear();
        // Reset so that parkedPolls and parkedConnections read zero after the park stops.
        _pollCount = 0;
        _idleCount = 0;
        try {
            _listening.close();
        } catch (const Poco::Exception&) {
        }
    }

private:
    enum class Kind { Idle, Poll };

    // Polls use clockDeadline and idle sockets use realDeadline. order ranks polls of one id by
    // when they were parked.
    struct Entry {
        Entry() = default;
        Entry(const Poco::Net::StreamSocket& s, Kind k, const ConnectionId& c, bool alive)
            : socket(s), kind(k), id(c), keepAlive(alive) {}
        Poco::Net::StreamSocket socket;
        Kind kind = Kind::Idle;
        ConnectionId id;
        bool keepAlive = true;
        Poco::Timestamp clockDeadline;
        Poco::Timestamp realDeadline;
        uint64_t order = 0;
    };

    // A poll's id is counted in _pollIds under the lock right away, so messagesFor finds it before
    // the park thread takes the entry. After stop, the socket is closed instead.
    void add(Entry entry) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop) {
                close(entry.socket);
                return;
            }
            if (entry.kind == Kind::Poll) ++_pollIds[entry.id];
            _incoming.push_back(std::move(entry));
        }
        wake();
    }

    // If the poll set refuses the socket, the entry is dropped completely: its poll count is
    // undone and the socket is closed.
    void insert(const Entry& entry) {
        try {
            _set.add(entry.socket, Poco::Net::PollSet::POLL_READ);
        } catch (const Poco::Exception&) {
            forgetPoll(entry);
            close(entry.socket);
            return;
        }
        // Keyed by the socket's impl pointer, which is how events from the poll set are looked up.
        _entries[entry.socket.impl()] = entry;
        if (entry.kind == Kind::Poll)
            ++_pollCount;
        else
            ++_idleCount;
    }

    // Removal may fail for a socket the peer already closed; the bookkeeping continues regardless.
    void erase(std::map<Poco::Net::SocketImpl*, Entry>::iterator it) {
        try {
            _set.remove(it->second.socket);
        } catch (const Poco::Exception&) {
        }
        if (it->second.kind == Kind::Poll) {
            --_pollCount;
            forgetPoll(it->second);
        } else {
            --_idleCount;
        }
        _entries.erase(it);
    }

    void forgetPoll(const Entry& entry) {
        if (entry.kind != Kind::Poll) return;
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _pollIds.find(entry.id);
        // Counts several polls of one id. For example, two parked polls give 2, and the id stays
        // known to messagesFor until both are gone.
        if (it != _pollIds.end() && --it->second <= 0) _pollIds.erase(it);
    }

    void answerPolls(const std::set<ConnectionId>& ready, const Poco::Timestamp& clockNow) {
        std::vector<Entry*> due;
        for (auto& [impl, entry] : _entries) {
            if (entry.kind != Kind::Poll) continue;
            // A poll is due when its id was signalled, its host-clock deadline has passed, or its
            // connection was removed.
            if (ready.count(entry.id) || entry.clockDeadline <= clockNow || !_owner.isConnection(entry.id)) due.push_back(&entry);
        }
        // The oldest poll of a connection takes its messages; a later one waits on.
        std::sort(due.begin(), due.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
        std::vector<Poco::Net::SocketImpl*> answered;
        for (Entry* entry : due) {
            // takeMessages empties the mailbox, so when two polls of one id are due, the older one
            // gets the messages.
            std::vector<Envelope> messages = _owner.takeMessages(entry->id);
            const bool timedOut = entry->clockDeadline <= clockNow || !_owner.isConnection(entry->id);
            // A poll that was signalled but whose messages an older poll already took keeps
            // waiting.
            if (messages.empty() && !timedOut) continue;
            answered.push_back(entry->socket.impl());
            // With no messages, the body is an empty JSON array; a timed-out or disconnected poll
            // gets that.
            respond(*entry, HTTPInterface::messagesText(messages));
        }
        // Erased in a second pass because due holds pointers into _entries, which must stay valid
        // until every answer is written.
        for (auto* impl : answered) {
            auto it = _entries.find(impl);
            if (it == _entries.end()) continue;
            Entry entry = it->second;
            erase(it);
            if (entry.keepAlive) {
                entry.kind = Kind::Idle;
                // An answered keep-alive poll becomes an idle connection, with a fresh real-time
                // keep-alive deadline.
                entry.realDeadline = Poco::Timestamp() + _keepAlive.totalMicroseconds();
                insert(entry);
            } else {
                close(entry.socket);
            }
        }
    }

    void respond(Entry& entry, const std::string& body) {
        // Built by hand, because the socket was detached from POCO's connection and its server
        // response no longer exists.
        Poco::Net::HTTPResponse response(Poco::Net::HTTPResponse::HTTP_OK);
        response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
        response.setContentType("application/json");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.setKeepAlive(entry.keepAlive);
        response.setDate(Poco::Timestamp());
        std::ostringstream out;
        response.write(out);
        out << body;
        const std::string text = out.str();
        try {
            // Small answers go into the socket buffer at once; a browser that reads nothing for
            // seconds loses its connection instead of stalling every other poll.
            entry.socket.setSendTimeout(Poco::Timespan(2, 0));
            std::size_t sent = 0;
            while (sent < text.size()) {
                const int n = entry.socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
                // A return of 0 or less is treated as a closed connection.
                if (n <= 0) throw Poco::Net::NetException("connection closed");
                sent += static_cast<std::size_t>(n);
            }
        } catch (const Poco::Exception& e) {
            _owner._logger.debug("poll answer not delivered: " + e.displayText());
            // A poll whose answer did not go out is closed afterwards instead of being made idle.
            entry.keepAlive = false;
        }
    }

    void accept() {
        // At most 64 accepts per round, so a burst does not starve the rest of the loop; the
        // listening socket stays readable and is polled again.
        for (int i = 0; i < 64; ++i) {
            Poco::Net::StreamSocket socket;
            try {
                socket = _listening.acceptConnection();
            } catch (const Poco::Exception&) {
                return;   // nothing more waiting
            }
            try {
                // The pool thread's HTTPServerConnection reads with blocking calls, and an
                // accepted socket may take on the listener's non-blocking mode.
                socket.setBlocking(true);
                socket.setNoDelay(true);
            } catch (const Poco::Exception&) {
                close(socket);
                continue;
            }
            Entry entry{socket, Kind::Idle, ConnectionId(), true};
            // A new connection's deadline for its first request is the server timeout, not the
            // keep-alive timeout.
            entry.realDeadline = Poco::Timestamp() + _firstRequest.totalMicroseconds();
            insert(entry);
        }
    }

    void serve(const Poco::Net::StreamSocket& socket) {
        // While earlier connections wait, a new one queues behind them, so connections are served
        // in the order they became readable.
        if (!_backlog.empty()) {
            _backlog.push_back(socket);
            return;
        }
        // dispatch fails when the pool has no free thread. _backlogged then lets ending tasks wake
        // the park.
        if (!_owner.dispatch(socket)) {
            _backlog.push_back(socket);
            _backlogged = true;
        }
    }

    void serveBacklog() {
        while (!_backlog.empty()) {
            if (!_owner.dispatch(_backlog.front())) return;
            _backlog.pop_front();
        }
        // Reached only once the whole backlog has gone to the pool.
        _backlogged = false;
    }

    void expireIdle(const Poco::Timestamp& now) {
        std::vector<Poco::Net::SocketImpl*> expired;
        for (auto& [impl, entry] : _entries)
            if (entry.kind == Kind::Idle && entry.realDeadline <= now) expired.push_back(impl);
        for (auto* impl : expired) {
            auto it = _entries.find(impl);
            // Copied out because erase destroys the entry.
            Poco::Net::StreamSocket socket = it->second.socket;
            erase(it);
            close(socket);
        }
    }

    Poco::Timespan nextTimeout() const {
        // Starts at one minute and shrinks to the nearest deadline; a deadline already passed
        // gives zero.
        Poco::Timestamp::TimeDiff wait = IDLE_WAIT_MS * MICROS_PER_MS;
        const Poco::Timestamp realNow;
        const Poco::Timestamp clockNow = _owner._host.clock().now();
        for (const auto& [impl, entry] : _entries) {
            if (entry.kind == Kind::Poll)
                wait = std::min(wait, std::max<Poco::Timestamp::TimeDiff>(0, entry.clockDeadline - clockNow));
            else
                wait = std::min(wait, std::max<Poco::Timestamp::TimeDiff>(0, entry.realDeadline - realNow));
        }
        // A clock moved by hand is looked at again at least this often (checkTimeouts wakes at once).
        if (_pollCount > 0) wait = std::min<Poco::Timestamp::TimeDiff>(wait, POLL_WAIT_MS * MICROS_PER_MS);
        // Pool threads that end wake the park when connections wait for one.
        if (!_backlog.empty()) wait = std::min<Poco::Timestamp::TimeDiff>(wait, 50 * MICROS_PER_MS);
        // Never below 1000 microseconds, so a deadline that is already due still makes a real poll
        // call instead of a busy loop.
        return Poco::Timespan(std::max<Poco::Timestamp::TimeDiff>(wait, 1000));
    }

    void drainWake() {
        char buffer[64];
        for (;;) {
            try {
                Poco::Net::SocketAddress from;
                // The socket is non-blocking, so this reads until nothing is left, which shows as
                // 0 or as an exception.
                if (_wake.receiveFrom(buffer, sizeof buffer, from) <= 0) return;
            } catch (const Poco::Exception&) {
                return;
            }
        }
    }

    // Shutdown and close may each fail on a peer that has already gone; neither failure stops the
    // cleanup.
    static void close(Poco::Net::StreamSocket socket) {
        try {
            socket.shutdown();
        } catch (const Poco::Exception&) {
        }
        try {
            socket.close();
        } catch (const Poco::Exception&) {
        }
    }

    HTTPInterface& _owner;
    Poco::Net::ServerSocket _listening;
    Poco::Timespan _keepAlive;
    Poco::Timespan _firstRequest;
    Poco::Net::DatagramSocket _wake;
    Poco::Net::SocketAddress _wakeAddress;
    Poco::Net::PollSet _set;
    std::map<Poco::Net::SocketImpl*, Entry> _entries;   // park thread only
    std::deque<Poco::Net::StreamSocket> _backlog;      // park thread only: waiting for a pool thread
    // Atomic because pool threads read it in taskEnded, while only the park thread writes it.
    std::atomic<bool> _backlogged{false};
    uint64_t _order = 0;
    std::mutex _mutex;   // guards what other threads hand over
    std::vector<Entry> _incoming;
    std::set<ConnectionId> _ready;
    // How many polls of each id are handed over or parked; messagesFor skips ids with none.
    std::map<ConnectionId, int> _pollIds;
    bool _wakePending = false;
    bool _stop = false;
    bool _stopped = false;
    std::atomic<std::size_t> _pollCount{0};
    std::atomic<std::size_t> _idleCount{0};
    Poco::Thread _thread;
    std::atomic<bool> _started{false};
};

// Serves one connection's requests with POCO's HTTP server connection on a pool thread, until it
// ends or a handler gives it back to the park.
class HTTPInterface::ConnectionTask : public Poco::Runnable {
public:
    ConnectionTask(HTTPInterface& owner, const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                   Poco::SharedPtr<Poco::Net::HTTPRequestHandlerFactory> factory)
        : _owner(owner), _socket(socket), _params(std::move(params)), _factory(std::move(factory)) {}

    void run() override {
        // Registered as active so that stop can shut its socket down and end a blocked read.
        _owner.taskStarted(_socket);
        try {
            // Runs POCO's request loop; a handler that detaches the socket ends it early, and the
            // park takes over from there.
            Poco::Net::HTTPServerConnection connection(_socket, _params, _factory);
            connection.run();
        } catch (const Poco::Exception& e) {
            _owner._logger.debug("http connection: " + e.displayText());
        } catch (const std::exception& e) {
            _owner._logger.debug(std::string("http connection: ") + e.what());
        }
        _owner.taskEnded(_socket);
        // The task owns itself: dispatch creates it, and it is freed here on the pool thread after
        // its last use of _owner.
        delete this;
    }

private:
    HTTPInterface& _owner;
    Poco::Net::StreamSocket _socket;
    Poco::Net::HTTPServerParams::Ptr _params;
    Poco::SharedPtr<Poco::Net::HTTPRequestHandlerFactory> _factory;
};

HTTPInterface::HTTPInterface(TransportHost& host, HTTPHost& http)
    : Interface(host), _logger(Poco::Logger::get("HTTPInterface")), _http(http) {}

HTTPInterface::~HTTPInterface() { stop(); }

bool HTTPInterface::start() {
    // _serverLock keeps start and stop from interleaving.
    std::lock_guard<std::mutex> lock(_serverLock);
    if (state() == InterfaceState::Started) return true;
    // A disabled interface reports Disabled and returns false without opening a port.
    if (!_host.config().getBool("interfaces.http.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    try {
        const int port = _host.config().getInt("interfaces.http.port", 9510);
        // Port 0 passes this check and lets the system choose; the chosen port is read back into
        // _port.
        if (port < 0 || port > 65535) throw Poco::InvalidArgumentException("interfaces.http.port out of range", std::to_string(port));
        _stopping = false;
        _factory = new HTTPFactory(*this);
        Poco::Net::ServerSocket socket;
        // Binds the wildcard address with reuseAddress true and reusePort false.
        socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), static_cast<Poco::UInt16>(port)), true, false);
        socket.listen(64);
        _params = new Poco::Net::HTTPServerParams;
        // Between 2 and 16 pool threads, with idle ones retired after 60 seconds. When all 16 are
        // busy, dispatch fails and the park keeps the connection in its backlog.
        _pool = std::make_unique<Poco::ThreadPool>("HTTP", 2, 16, 60);
        // Idle connections get POCO's keep-alive timeout; a new connection's first request gets
        // the general timeout.
        auto park = std::make_shared<Park>(*this, socket, _params->getKeepAliveTimeout(), _params->getTimeout());
        {
            std::lock_guard<std::mutex> parkLock(_parkLock);
            // Published under _parkLock because pool threads and send read it through park().
            _park = park;
        }
        park->start();
        setState(InterfaceState::Started);
        _logger.information("started http interface on port %d", static_cast<int>(socket.address().port()));
        // Read from the bound socket, so port 0 in the settings yields the actual port.
        _port = socket.address().port();
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error("exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        {
            std::lock_guard<std::mutex> parkLock(_parkLock);
            // Everything built so far is dropped again.
            _park.reset();
        }
        _pool.reset();
        _factory = nullptr;
        return false;
    }
}

void HTTPInterface::stop() {
    std::lock_guard<std::mutex> lock(_serverLock);
    if (state() != InterfaceState::Started) return;
    _logger.information("stopping http interface");
    setState(InterfaceState::Stopped);
    _stopping = true;
    // No new requests, and every parked connection closed.
    std::shared_ptr<Park> park;
    {
        std::lock_guard<std::mutex> parkLock(_parkLock);
        park.swap(_park);
    }
    // The park closes its listening socket, idle connections and parked polls before the pool is
    // joined, so no new connection is dispatched meanwhile.
    park->stop();
    // Requests in progress are aborted: their sockets are shut down and long waits give up.
    {
        std::lock_guard<std::mutex> active(_activeLock);
        // Shutting these sockets down makes blocked reads and writes on them return, so their pool
        // threads can finish.
        for (auto socket : _active) {
            try {
                socket.shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }
    // Long waits in the extension dispatcher are woken too, so that joinAll does not wait on them.
    _http.extensions().wake();
    // Returns when every ConnectionTask has finished; their taskEnded calls find no park, since it
    // was swapped out above.
    _pool->joinAll();
    park.reset();
    _pool.reset();
    _factory = nullptr;
    _port = 0;
    // The browsers' connections end with the interface; their queues are not kept.
    std::vector<ConnectionId> ids;
    {
        // Ids are collected under _runLock, and the host is called only after the lock is
        // released.
        std::lock_guard<std::mutex> mailboxes(_runLock);
        for (const auto& [id, box] : _mailboxes) ids.push_back(id);
        _mailboxes.clear();
    }
    for (const auto& id : ids) {
        try {
            _host.removeConnection(id);
        } catch (const Poco::Exception& e) {
            _logger.error("exception: " + e.displayText());
        }
    }
}

bool HTTPInterface::dispatch(const Poco::Net::StreamSocket& socket) {
    // The task owns itself from here; when the pool is full, it is deleted and false leaves the
    // socket with the park.
    auto* task = new ConnectionTask(*this, socket, _params, _factory);
    try {
        _pool->start(*task);
        return true;
    } catch (const Poco::NoThreadAvailableException&) {
        delete task;
        return false;
    }
}

void HTTPInterface::taskStarted(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> lock(_activeLock);
    _active.insert(socket);
}

void HTTPInterface::taskEnded(const Poco::Net::StreamSocket& socket) {
    {
        std::lock_guard<std::mutex> lock(_activeLock);
        _active.erase(socket);
    }
    if (auto p = park()) p->taskEnded();
}

ConnectionId HTTPInterface::connect(const std::string& address) {
    const ConnectionId id = _host.addConnection(*this, address);
    std::lock_guard<std::mutex> lock(_runLock);
    // operator[] creates the empty mailbox, after the host has registered the id.
    _mailboxes[id];
    return id;
}

bool HTTPInterface::isConnection(const ConnectionId& id) const {
    std::lock_guard<std::mutex> lock(_runLock);
    return _mailboxes.count(id) != 0;
}

void HTTPInterface::disconnect(const ConnectionId& id) {
    bool known;
    {
        std::lock_guard<std::mutex> lock(_runLock);
        // Only the first disconnect of an id removes it from the host; later calls return below.
        known = _mailboxes.erase(id) != 0;
    }
    if (!known) return;
    _host.removeConnection(id);
    // A poll parked for it is answered now.
    if (auto p = park()) p->messagesFor(id);
}

void HTTPInterface::send(const ConnectionId& id, const Envelope& envelope) {
    {
        std::lock_guard<std::mutex> lock(_runLock);
        auto it = _mailboxes.find(id);
        // Messages for an unknown or disconnected id are dropped.
        if (it == _mailboxes.end()) return;
        Mailbox& box = it->second;
        box.messages.push_back(envelope);
        // Each envelope beyond MAX_QUEUED pushes out the oldest one. The warning is logged once,
        // until a poll empties the queue.
        if (box.messages.size() > MAX_QUEUED) {
            box.messages.pop_front();
            if (!box.overflowLogged) {
                box.overflowLogged = true;
                _logger.warning("%s: browser does not poll, dropping its oldest messages", id.toString());
            }
        }
    }
    // The park is woken only if a poll for this id is parked or on its way.
    if (auto p = park()) p->messagesFor(id);
}

std::vector<Envelope> HTTPInterface::takeMessages(const ConnectionId& id) {
    std::lock_guard<std::mutex> lock(_runLock);
    auto it = _mailboxes.find(id);
    if (it == _mailboxes.end() || it->second.messages.empty()) return {};
    // Moved out whole, oldest first, leaving the mailbox empty.
    std::vector<Envelope> taken(std::make_move_iterator(it->second.messages.begin()),
                                std::make_move_iterator(it->second.messages.end()));
    it->second.messages.clear();
    // Re-arms the overflow warning that send logs once.
    it->second.overflowLogged = false;
    return taken;
}

std::string HTTPInterface::messagesText(const std::vector<Envelope>& messages) {
    Json::Value array(Json::arrayValue);
    for (const auto& message : messages) {
        JSONObjectWriter writer;
        // Each packet becomes its JSON object, in queue order.
        message.packet.writePacket(writer);
        array.append(writer.value());
    }
    return compact(array) + "\n";
}

void HTTPInterface::parkPoll(Poco::Net::HTTPServerRequest& request, const ConnectionId& id) {
    // Only POCO's own request implementation can give up its socket.
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) throw Poco::IllegalStateException("request cannot be parked");
    // Read before detaching; the park later uses it to choose between making the connection idle
    // and closing it.
    const bool keepAlive = request.getKeepAlive();
    // From here on, POCO's connection no longer reads or writes this socket.
    Poco::Net::StreamSocket socket = impl->detachSocket();
    // Without a park, during stop, the detached socket is closed.
    if (auto p = park())
        p->poll(socket, id, keepAlive);
    else
        socket.close();
}

bool HTTPInterface::release(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // Only a complete answer with keep-alive on both sides is handed back; false leaves the
    // connection with POCO.
    if (!response.sent() || !response.getKeepAlive() || !request.getKeepAlive()) return false;
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return false;
    Poco::Net::StreamSocket socket = impl->detachSocket();
    if (auto p = park())
        p->idle(socket);
    else
        socket.close();
    return true;
}

void HTTPInterface::abandon(Poco::Net::HTTPServerRequest& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return;
    Poco::Net::StreamSocket socket = impl->detachSocket();
    try {
        socket.shutdown();
        socket.close();
    } catch (const Poco::Exception&) {
    }
}

void HTTPInterface::checkTimeouts() {
    // Forces a round of the park loop at once, re-reading the host clock, so that polls overdue
    // after a clock change are answered.
    if (auto p = park()) p->wake(true);
}

void HTTPInterface::setLocalRule(std::function<bool(const Poco::Net::IPAddress&)> rule) {
    std::lock_guard<std::mutex> lock(_ruleLock);
    _localRule = std::move(rule);
}

std::function<bool(const Poco::Net::IPAddress&)> HTTPInterface::localRule() const {
    std::lock_guard<std::mutex> lock(_ruleLock);
    // Returned as a copy, so callers run the rule without holding _ruleLock.
    return _localRule;
}

unsigned short HTTPInterface::port() const { return _port; }

std::shared_ptr<HTTPInterface::Park> HTTPInterface::park() const {
    std::lock_guard<std::mutex> lock(_parkLock);
    // The returned shared pointer keeps the park alive while the caller uses it, even if stop
    // swaps it out meanwhile.
    return _park;
}

std::size_t HTTPInterface::connectionCount() const {
    std::lock_guard<std::mutex> lock(_runLock);
    return _mailboxes.size();
}

std::size_t HTTPInterface::queuedMessages() const {
    std::lock_guard<std::mutex> lock(_runLock);
    std::size_t n = 0;
    for (const auto& [id, box] : _mailboxes) n += box.messages.size();
    return n;
}

std::size_t HTTPInterface::parkedPolls() const {
    auto p = park();
    // Zero while the interface is stopped.
    return p ? p->polls() : 0;
}

std::size_t HTTPInterface::parkedConnections() const {
    auto p = park();
    return p ? p->idles() : 0;
}

} // namespace Quenlor
