#include "Interface/HTTP/HTTPInterface.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Core/QueueWait.h"
#include "Interface/HTTP/ExtensionDispatcher.h"
#include "Interface/HTTP/HTTPFactory.h"
#include "Interface/HTTP/HTTPHandler.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/TransportHost.h"
#include "Protocol/JSONObjectWriter.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/PollSet.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <sstream>

namespace Quenlor {

namespace {

constexpr Poco::Timestamp::TimeDiff MICROS_PER_MS = 1000;

// The longest a parked connection's watcher sleeps when nothing is due: an idle server wakes once a minute.
constexpr long IDLE_WAIT_MS = 60000;

// Poll answers up to this size are written by the thread that queued the message: a browser that
// waits on a poll has read everything before, so they fit its socket buffer at once. Larger ones
// are written by the park.
constexpr std::size_t DIRECT_ANSWER = 16 * 1024;

// A browser that reads nothing for this long loses its connection instead of stalling a writer.
const Poco::Timespan POLL_SEND_TIMEOUT(2, 0);

// The Date header's value, formatted once a second.
std::string httpDate() {
    thread_local std::time_t second = 0;
    thread_local std::string text;
    const Poco::Timestamp now;
    if (now.epochTime() != second) {
        second = now.epochTime();
        text = Poco::DateTimeFormatter::format(now, Poco::DateTimeFormat::HTTP_FORMAT);
    }
    return text;
}

// The complete answer of a poll: status line, headers and the JSON array.
std::string pollAnswer(const std::string& body, bool keepAlive) {
    std::string text;
    text.reserve(160 + body.size());
    text += "HTTP/1.1 200 OK\r\nDate: ";
    text += httpDate();
    text += "\r\nContent-Type: application/json\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += keepAlive ? "\r\nConnection: Keep-Alive\r\n\r\n" : "\r\nConnection: Close\r\n\r\n";
    text += body;
    return text;
}

bool writeAll(Poco::Net::StreamSocket& socket, const std::string& text) {
    try {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const int n = socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void closeSocket(Poco::Net::StreamSocket socket) {
    try {
        socket.shutdown();
    } catch (const Poco::Exception&) {
    }
    try {
        socket.close();
    } catch (const Poco::Exception&) {
    }
}

// Connection threads look for the next request with a few yields only while at most this many run.
constexpr int MAX_SPINNING = 2;

// A few yields, while the machine has a processor to spare, until ready() holds.
template <typename Ready>
bool yieldUntil(Ready ready) {
    for (int i = 0; i < YIELDS_BEFORE_WAIT; ++i) {
        if (ready()) return true;
        const auto before = std::chrono::steady_clock::now();
        Poco::Thread::yield();
        if (std::chrono::steady_clock::now() - before > BUSY_YIELD) break;
    }
    return ready();
}

} // namespace

// One long poll of a browser connection that waits for messages. Whoever takes it from the
// interface's table of waiting polls (the thread that queues a message, the park when its time is
// up, a disconnect) writes its answer; the thread or the park holding its socket goes on with the
// connection once it is answered.
struct HTTPInterface::PollWaiter {
    PollWaiter(const Poco::Net::StreamSocket& s, const ConnectionId& c, bool alive, const Poco::Timestamp& due)
        : socket(s), id(c), keepAlive(alive), deadline(due) {}

    Poco::Net::StreamSocket socket;
    const ConnectionId id;
    const bool keepAlive;
    const Poco::Timestamp deadline;   // on the server's clock
    bool claimed = false;             // under the interface's run lock
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> answered{false};
    bool closed = false;   // the connection ends with the answer (under mutex)
    int sleepers = 0;      // threads waiting for the answer (under mutex)

    void finish(bool delivered) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = !delivered || !keepAlive;
            answered = true;
            wake = sleepers > 0;
        }
        if (wake) done.notify_all();
        // A parked socket shows the end to the park as an event.
        if (closed) {
            try {
                socket.shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }

    // After it was answered: whether the connection goes on.
    bool goesOn() {
        std::unique_lock<std::mutex> lock(mutex);
        ++sleepers;
        done.wait(lock, [this] { return answered.load(); });
        --sleepers;
        return !closed;
    }
};

// One thread that watches every connection no pool thread serves: the listening socket, idle
// keep-alive connections and long polls. A connection with a new request goes to the pool; a long
// poll whose time is up is answered here. Other threads add connections to its poll set directly;
// a wake-up datagram brings it round early when they need it (a nearer deadline, a large answer to
// write, a stop, a clock moved by hand).
class HTTPInterface::Park : public Poco::Runnable {
public:
    Park(HTTPInterface& owner, const Poco::Net::ServerSocket& listening, Poco::Timespan keepAlive, Poco::Timespan firstRequest)
        : _owner(owner), _listening(listening), _keepAlive(keepAlive), _firstRequest(firstRequest), _thread("HTTPPark") {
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
        _started = true;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stopped) return;
            _stop = true;
        }
        wake(true);
        // Joined whenever it was started: a thread that ended by itself still finishes its last steps
        // inside POCO, which must not meet the destruction of its thread object.
        if (_started) _thread.join();
        _started = false;
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
        for (auto& [waiter, text] : _writes) waiter->finish(false);
        _writes.clear();
    }

    void idle(const Poco::Net::StreamSocket& socket) { add(Entry(socket, nullptr)); }

    void poll(const WaiterPtr& waiter) { add(Entry(waiter->socket, waiter)); }

    // A claimed poll's answer that is too large for the thread that queued the message.
    void write(const WaiterPtr& waiter, const std::string& text) {
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_stop) {
                _writes.emplace_back(waiter, text);
                taken = true;
            }
        }
        if (taken)
            wake();
        else
            waiter->finish(false);
    }

    bool backlogged() const { return _backlogged.load(); }

    // A connection with a request that waits for a pool thread, for a thread that is done with its own.
    std::optional<Poco::Net::StreamSocket> takeWaiting() {
        if (!_backlogged.load()) return std::nullopt;
        std::lock_guard<std::mutex> lock(_backlogLock);
        if (_backlog.empty()) return std::nullopt;
        Poco::Net::StreamSocket socket = _backlog.front();
        _backlog.pop_front();
        _backlogged = !_backlog.empty();
        return socket;
    }

    // The server's clock may have moved: waiting polls are looked at again.
    void checkClock() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _clockMoved = true;
        }
        wake(true);
    }

    void wake(bool force = false) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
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

    std::size_t idles() const { return _idleCount.load(); }

    void run() override {
        for (;;) {
            // Drained before the commands are taken: a wake-up sent after this belongs to later work.
            drainWake();
            std::vector<std::pair<WaiterPtr, std::string>> writes;
            bool clockMoved;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (_stop) break;
                writes.swap(_writes);
                clockMoved = _clockMoved;
                _clockMoved = false;
                _wakePending = false;
            }
            for (auto& [waiter, text] : writes) {
                waiter->socket.setSendTimeout(POLL_SEND_TIMEOUT);
                waiter->finish(writeAll(waiter->socket, text));
            }
            const Poco::Timestamp realNow;
            const Poco::Timestamp clockNow = _owner._host.clock().now();
            // The table is walked only when something is due (or the clock may have been moved).
            timeOutPolls(clockNow, clockMoved);
            serveBacklog();
            expireIdle(realNow);

            Poco::Net::PollSet::SocketModeMap events;
            Poco::Timespan timeout;
            {
                std::lock_guard<std::mutex> lock(_entriesLock);
                timeout = nextTimeout();
                _sleepUntil = Poco::Timestamp() + timeout.totalMicroseconds();
            }
            try {
                events = _set.poll(timeout);
            } catch (const Poco::Exception& e) {
                _owner._logger.error("http park: " + e.displayText());
                Poco::Thread::sleep(10);
                continue;
            }
            for (const auto& [socket, mode] : events) {
                if (socket == _listening) {
                    accept();
                } else if (socket == _wake) {
                    // drained at the top of the loop
                } else {
                    Entry entry;
                    {
                        std::lock_guard<std::mutex> lock(_entriesLock);
                        auto it = _entries.find(socket.impl());
                        if (it == _entries.end()) continue;
                        entry = it->second;
                        erase(it);
                    }
                    if (!entry.waiter) {
                        serve(entry.socket);
                        continue;
                    }
                    // A waiting poll's browser sent something or went away: nothing is owed to it.
                    // An answered one's browser sends its next request.
                    if (_owner.claimThis(entry.waiter, nullptr)) entry.waiter->finish(false);
                    if (entry.waiter->goesOn())
                        serve(entry.socket);
                    else
                        closeSocket(entry.socket);
                }
            }
        }
        std::map<Poco::Net::SocketImpl*, Entry> left;
        {
            std::lock_guard<std::mutex> lock(_entriesLock);
            _closed = true;
            left.swap(_entries);
            _idleCount = 0;
        }
        for (auto& [impl, entry] : left) {
            if (entry.waiter && _owner.claimThis(entry.waiter, nullptr)) entry.waiter->finish(false);
            closeSocket(entry.socket);
        }
        {
            std::lock_guard<std::mutex> lock(_backlogLock);
            for (auto& socket : _backlog) closeSocket(socket);
            _backlog.clear();
            _backlogged = false;
        }
        _set.clear();
        _idleCount = 0;
        try {
            _listening.close();
        } catch (const Poco::Exception&) {
        }
    }

private:
    struct Entry {
        Entry() = default;
        Entry(const Poco::Net::StreamSocket& s, WaiterPtr w) : socket(s), waiter(std::move(w)) {}
        Poco::Net::StreamSocket socket;
        WaiterPtr waiter;              // a long poll; none for a connection between requests
        Poco::Timestamp realDeadline;  // between requests
    };

    // Another thread's connection joins the watched ones at once (the poll set takes sockets while the
    // park waits on it); the park is woken only when it would otherwise sleep past the new deadline.
    void add(Entry entry) {
        const Poco::Timestamp realNow;
        Poco::Timestamp due;
        if (entry.waiter) {
            due = realNow + (entry.waiter->deadline - _owner._host.clock().now());
        } else {
            entry.realDeadline = realNow + _keepAlive.totalMicroseconds();
            due = entry.realDeadline;
        }
        bool watched = false;
        bool wakeUp = false;
        {
            std::lock_guard<std::mutex> lock(_entriesLock);
            if (!_closed) {
                if (!insert(entry)) return;   // closed already
                watched = true;
                wakeUp = due < _sleepUntil;
            }
        }
        if (watched) {
            if (wakeUp) wake();
            return;
        }
        // The park has ended.
        if (entry.waiter && _owner.claimThis(entry.waiter, nullptr)) entry.waiter->finish(false);
        closeSocket(entry.socket);
    }

    // Under the entries lock; false when the socket could not be watched (it is closed then).
    bool insert(const Entry& entry) {
        _entries[entry.socket.impl()] = entry;
        try {
            _set.add(entry.socket, Poco::Net::PollSet::POLL_READ);
        } catch (const Poco::Exception&) {
            _entries.erase(entry.socket.impl());
            if (entry.waiter && _owner.claimThis(entry.waiter, nullptr)) entry.waiter->finish(false);
            closeSocket(entry.socket);
            return false;
        }
        if (entry.waiter) {
            _nextClockDue = std::min(_nextClockDue, entry.waiter->deadline);
        } else {
            ++_idleCount;
            _nextRealDue = std::min(_nextRealDue, entry.realDeadline);
        }
        return true;
    }

    // Under the entries lock.
    void erase(std::map<Poco::Net::SocketImpl*, Entry>::iterator it) {
        try {
            _set.remove(it->second.socket);
        } catch (const Poco::Exception&) {
        }
        if (!it->second.waiter) --_idleCount;
        _entries.erase(it);
    }

    // Polls whose time is up get their answer (empty, unless a message just came); polls answered
    // meanwhile by another thread wait for their connection's next request like any other.
    void timeOutPolls(const Poco::Timestamp& clockNow, bool clockMoved) {
        std::vector<Entry> due;
        {
            std::lock_guard<std::mutex> lock(_entriesLock);
            if (!clockMoved && clockNow < _nextClockDue) return;
            Poco::Timestamp next = Poco::Timestamp::TIMEVAL_MAX;
            for (auto it = _entries.begin(); it != _entries.end();) {
                auto current = it++;
                const Entry& entry = current->second;
                if (!entry.waiter) continue;
                if (entry.waiter->deadline <= clockNow) {
                    due.push_back(entry);
                    erase(current);
                } else {
                    next = std::min(next, entry.waiter->deadline);
                }
            }
            _nextClockDue = next;
        }
        const Poco::Timestamp realNow;
        for (auto& entry : due) {
            std::vector<Envelope> messages;
            if (_owner.claimThis(entry.waiter, &messages)) _owner.answer(entry.waiter, messages, true);
            if (!entry.waiter->goesOn()) {
                closeSocket(entry.socket);
                continue;
            }
            Entry idle(entry.socket, nullptr);
            idle.realDeadline = realNow + _keepAlive.totalMicroseconds();
            std::lock_guard<std::mutex> lock(_entriesLock);
            insert(idle);
        }
    }

    void accept() {
        for (int i = 0; i < 64; ++i) {
            Poco::Net::StreamSocket socket;
            try {
                socket = _listening.acceptConnection();
            } catch (const Poco::Exception&) {
                return;   // nothing more waiting
            }
            try {
                socket.setBlocking(true);
                socket.setNoDelay(true);
            } catch (const Poco::Exception&) {
                closeSocket(socket);
                continue;
            }
            Entry entry(socket, nullptr);
            entry.realDeadline = Poco::Timestamp() + _firstRequest.totalMicroseconds();
            std::lock_guard<std::mutex> lock(_entriesLock);
            insert(entry);
        }
    }

    // A connection with a request goes to a pool thread; when all are busy it waits in the backlog,
    // which threads that are done with their connection take from.
    void serve(const Poco::Net::StreamSocket& socket) {
        std::lock_guard<std::mutex> lock(_backlogLock);
        if (_backlog.empty() && _owner.dispatch(socket)) return;
        _backlog.push_back(socket);
        _backlogged = true;
    }

    void serveBacklog() {
        if (!_backlogged.load()) return;
        std::lock_guard<std::mutex> lock(_backlogLock);
        while (!_backlog.empty()) {
            if (!_owner.dispatch(_backlog.front())) break;
            _backlog.pop_front();
        }
        _backlogged = !_backlog.empty();
    }

    void expireIdle(const Poco::Timestamp& now) {
        std::vector<Poco::Net::StreamSocket> expired;
        {
            std::lock_guard<std::mutex> lock(_entriesLock);
            if (now < _nextRealDue) return;
            Poco::Timestamp next = Poco::Timestamp::TIMEVAL_MAX;
            for (auto it = _entries.begin(); it != _entries.end();) {
                auto current = it++;
                const Entry& entry = current->second;
                if (entry.waiter) continue;
                if (entry.realDeadline <= now) {
                    expired.push_back(entry.socket);
                    erase(current);
                } else {
                    next = std::min(next, entry.realDeadline);
                }
            }
            _nextRealDue = next;
        }
        for (auto& socket : expired) closeSocket(socket);
    }

    // Under the entries lock.
    Poco::Timespan nextTimeout() const {
        Poco::Timestamp::TimeDiff wait = IDLE_WAIT_MS * MICROS_PER_MS;
        if (_nextRealDue != Poco::Timestamp(Poco::Timestamp::TIMEVAL_MAX))
            wait = std::min(wait, std::max<Poco::Timestamp::TimeDiff>(0, _nextRealDue - Poco::Timestamp()));
        if (_nextClockDue != Poco::Timestamp(Poco::Timestamp::TIMEVAL_MAX)) {
            wait = std::min(wait, std::max<Poco::Timestamp::TimeDiff>(0, _nextClockDue - _owner._host.clock().now()));
            // A clock moved by hand is looked at again at least this often (checkTimeouts wakes at once).
            wait = std::min<Poco::Timestamp::TimeDiff>(wait, POLL_WAIT_MS * MICROS_PER_MS);
        }
        // Pool threads that end wake the park when connections wait for one.
        if (_backlogged.load()) wait = std::min<Poco::Timestamp::TimeDiff>(wait, 50 * MICROS_PER_MS);
        return Poco::Timespan(std::max<Poco::Timestamp::TimeDiff>(wait, 1000));
    }

    void drainWake() {
        char buffer[64];
        for (;;) {
            try {
                Poco::Net::SocketAddress from;
                if (_wake.receiveFrom(buffer, sizeof buffer, from) <= 0) return;
            } catch (const Poco::Exception&) {
                return;
            }
        }
    }

    HTTPInterface& _owner;
    Poco::Net::ServerSocket _listening;
    Poco::Timespan _keepAlive;
    Poco::Timespan _firstRequest;
    Poco::Net::DatagramSocket _wake;
    Poco::Net::SocketAddress _wakeAddress;
    Poco::Net::PollSet _set;
    std::mutex _entriesLock;   // the watched connections and their deadlines
    std::map<Poco::Net::SocketImpl*, Entry> _entries;
    bool _closed = false;                                  // the park has ended: nothing joins any more
    Poco::Timestamp _sleepUntil{Poco::Timestamp::TIMEVAL_MAX};   // when the waiting park looks at the clock next
    std::mutex _backlogLock;
    std::deque<Poco::Net::StreamSocket> _backlog;   // waiting for a pool thread
    Poco::Timestamp _nextClockDue{Poco::Timestamp::TIMEVAL_MAX};   // no poll is due before
    Poco::Timestamp _nextRealDue{Poco::Timestamp::TIMEVAL_MAX};    // no idle connection expires before
    std::atomic<bool> _backlogged{false};
    std::mutex _mutex;   // guards what other threads hand over
    std::vector<std::pair<WaiterPtr, std::string>> _writes;
    bool _wakePending = false;
    bool _clockMoved = false;
    bool _stop = false;
    bool _stopped = false;
    std::atomic<std::size_t> _idleCount{0};
    Poco::Thread _thread;
    std::atomic<bool> _started{false};
};

// Serves one connection's requests with POCO's HTTP server session on a pool thread. After each
// answer it stays with the connection for a moment; when no request follows (or a poll gets no
// message) within that, the connection goes to the park.
class HTTPInterface::ConnectionTask : public Poco::Runnable {
public:
    ConnectionTask(HTTPInterface& owner, const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                   Poco::SharedPtr<Poco::Net::HTTPRequestHandlerFactory> factory)
        : _owner(owner), _socket(socket), _params(std::move(params)), _factory(std::move(factory)) {}

    // The task serving the calling thread's request, if any.
    static ConnectionTask*& current() {
        thread_local ConnectionTask* task = nullptr;
        return task;
    }

    // What the handler decided for the connection.
    void keep() { _next = Next::Keep; }
    void poll(const ConnectionId& id, bool keepAlive) {
        _next = Next::Poll;
        _pollId = id;
        _pollKeepAlive = keepAlive;
    }
    void close() {
        _next = Next::Close;
        try {
            _socket.shutdown();
        } catch (const Poco::Exception&) {
        }
    }

    void run() override {
        current() = this;
        for (;;) {
            _owner.taskStarted(_socket);
            bool parked = false;
            try {
                parked = serve();
            } catch (const Poco::Exception& e) {
                _owner._logger.debug("http connection: " + e.displayText());
            } catch (const std::exception& e) {
                _owner._logger.debug(std::string("http connection: ") + e.what());
            }
            if (!parked) closeSocket(_socket);
            _owner.taskEnded(_socket);
            // While every pool thread is busy, connections with requests wait: this thread takes the next.
            auto park = _owner.park();
            std::optional<Poco::Net::StreamSocket> next;
            if (park) next = park->takeWaiting();
            if (!next) break;
            _socket = *next;
        }
        current() = nullptr;
        delete this;
    }

private:
    enum class Next { None, Keep, Poll, Close };

    class Session : public Poco::Net::HTTPServerSession {
    public:
        using Poco::Net::HTTPServerSession::HTTPServerSession;
        bool hasBuffered() const { return buffered() > 0; }
    };

    // True when the connection went to the park; false when it ends.
    bool serve() {
        Session session(_socket, _params);
        for (;;) {
            _next = Next::None;
            if (!handleOne(session)) return false;
            if (_next == Next::Poll) {
                auto waiter = std::make_shared<PollWaiter>(_socket, _pollId, _pollKeepAlive,
                                                           _owner._host.clock().now() + POLL_WAIT_MS * MICROS_PER_MS);
                _socket.setSendTimeout(POLL_SEND_TIMEOUT);
                if (auto messages = _owner.waitFor(waiter)) {
                    _owner.answer(waiter, *messages, true);
                    if (!waiter->goesOn()) return false;
                } else {
                    // Whoever takes the poll writes its answer; this thread only waits for what the
                    // browser sends next, for a moment, and then leaves the poll to the park.
                    if (!waitHere()) {
                        if (auto park = _owner.park()) {
                            session.detachSocket();   // the session would close it
                            park->poll(waiter);
                            return true;
                        }
                        if (_owner.claimThis(waiter, nullptr)) waiter->finish(false);
                        return false;
                    }
                    // Sent while its poll waits: the browser went away, nothing is owed to it.
                    if (_owner.claimThis(waiter, nullptr)) {
                        waiter->finish(false);
                        return false;
                    }
                    if (!waiter->goesOn()) return false;
                    continue;   // its next request
                }
            } else if (_next != Next::Keep) {
                return false;
            }
            // A browser's next poll is not urgent (its messages wait in the mailbox); its next
            // request on another connection usually is.
            if (nextRequestHere(session, _next != Next::Poll)) continue;
            if (auto park = _owner.park()) {
                session.detachSocket();
                park->idle(_socket);
                return true;
            }
            return false;
        }
    }

    // Reads and answers one request; false when the connection ends.
    bool handleOne(Session& session) {
        try {
            Poco::Net::HTTPServerResponseImpl response(session);
            Poco::Net::HTTPServerRequestImpl request(response, session, _params);
            response.set("Date", httpDate());
            response.setVersion(request.getVersion());
            response.setKeepAlive(_params->getKeepAlive() && request.getKeepAlive());
            const std::string& software = _params->getSoftwareVersion();
            if (!software.empty()) response.set("Server", software);
            std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(_factory->createRequestHandler(request));
            if (!handler) {
                sendError(session, Poco::Net::HTTPResponse::HTTP_NOT_IMPLEMENTED);
                return false;
            }
            if (request.getExpectContinue() && response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) response.sendContinue();
            try {
                handler->handleRequest(request, response);
            } catch (const Poco::Exception&) {
                if (!response.sent()) sendError(session, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
                return false;
            }
            return true;
        } catch (const Poco::Net::NoMessageException&) {
            return false;
        } catch (const Poco::Net::MessageException&) {
            sendError(session, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            return false;
        }
    }

    static void sendError(Session& session, Poco::Net::HTTPResponse::HTTPStatus status) {
        try {
            Poco::Net::HTTPServerResponseImpl response(session);
            response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
            response.setStatusAndReason(status);
            response.setKeepAlive(false);
            response.send();
        } catch (const Poco::Exception&) {
        }
    }

    // The browser's next request usually follows its answer at once: it is awaited here for a
    // moment (a few yields, then a short sleep while few threads do so) instead of on the park.
    bool nextRequestHere(Session& session, bool soon) {
        if (session.hasBuffered()) return true;
        // Yielding pays only while few requests are served: under load the processors are busy anyway.
        if (soon && _owner._running.load() <= MAX_SPINNING && yieldUntil([this] { return _socket.available() > 0; })) return true;
        return waitHere();
    }

    // Waits a moment for the browser to send something (true), unless too many threads do so. A
    // message for a poll usually follows the browser's request at once, and its next poll follows
    // the answer.
    bool waitHere() {
        if (!_owner.mayLinger()) return false;
        ++_owner._lingering;
        bool ready = false;
        try {
            ready = _socket.poll(Poco::Timespan(LINGER_MS * MICROS_PER_MS), Poco::Net::Socket::SELECT_READ);
        } catch (const Poco::Exception&) {
            ready = true;   // the read that follows finds out what is wrong
        }
        --_owner._lingering;
        return ready;
    }

    HTTPInterface& _owner;
    Poco::Net::StreamSocket _socket;
    Poco::Net::HTTPServerParams::Ptr _params;
    Poco::SharedPtr<Poco::Net::HTTPRequestHandlerFactory> _factory;
    Next _next = Next::None;
    ConnectionId _pollId;
    bool _pollKeepAlive = true;
};

HTTPInterface::HTTPInterface(TransportHost& host, HTTPHost& http)
    : Interface(host), _logger(Poco::Logger::get("HTTPInterface")), _http(http) {}

HTTPInterface::~HTTPInterface() { stop(); }

bool HTTPInterface::start() {
    std::lock_guard<std::mutex> lock(_serverLock);
    if (state() == InterfaceState::Started) return true;
    if (!_host.config().getBool("interfaces.http.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    try {
        const int port = _host.config().getInt("interfaces.http.port", 9510);
        if (port < 0 || port > 65535) throw Poco::InvalidArgumentException("interfaces.http.port out of range", std::to_string(port));
        _stopping = false;
        _factory = new HTTPFactory(*this);
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), static_cast<Poco::UInt16>(port)), true, false);
        socket.listen(64);
        _params = new Poco::Net::HTTPServerParams;
        _pool = std::make_unique<Poco::ThreadPool>("HTTP", 2, 16, 60);
        auto park = std::make_shared<Park>(*this, socket, _params->getKeepAliveTimeout(), _params->getTimeout());
        {
            std::lock_guard<std::mutex> parkLock(_parkLock);
            _park = park;
        }
        park->start();
        setState(InterfaceState::Started);
        _logger.information("started http interface on port %d", static_cast<int>(socket.address().port()));
        _port = socket.address().port();
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error("exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        {
            std::lock_guard<std::mutex> parkLock(_parkLock);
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
    park->stop();
    // Requests in progress are aborted: their sockets are shut down and long waits give up.
    {
        std::lock_guard<std::mutex> active(_activeLock);
        for (auto socket : _active) {
            try {
                socket.shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }
    releaseWaiters();
    _http.extensions().wake();
    _pool->joinAll();
    park.reset();
    _pool.reset();
    _factory = nullptr;
    _port = 0;
    // The browsers' connections end with the interface; their queues are not kept.
    std::vector<ConnectionId> ids;
    {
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
    if (_pool->available() <= 0) return false;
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
    ++_running;
    std::lock_guard<std::mutex> lock(_activeLock);
    _active.insert(socket);
}

void HTTPInterface::taskEnded(const Poco::Net::StreamSocket& socket) {
    {
        std::lock_guard<std::mutex> lock(_activeLock);
        _active.erase(socket);
    }
    --_running;
}

ConnectionId HTTPInterface::connect(const std::string& address) {
    const ConnectionId id = _host.addConnection(*this, address);
    std::lock_guard<std::mutex> lock(_runLock);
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
        known = _mailboxes.erase(id) != 0;
    }
    if (!known) return;
    _host.removeConnection(id);
    // Its waiting polls are answered now.
    for (auto& [waiter, messages] : claim(id, true)) answer(waiter, messages, false);
}

void HTTPInterface::send(const ConnectionId& id, const Envelope& envelope) {
    WaiterPtr waiter;
    std::vector<Envelope> messages;
    {
        std::lock_guard<std::mutex> lock(_runLock);
        auto it = _mailboxes.find(id);
        if (it == _mailboxes.end()) return;
        Mailbox& box = it->second;
        box.messages.push_back(envelope);
        if (box.messages.size() > MAX_QUEUED) {
            box.messages.pop_front();
            if (!box.overflowLogged) {
                box.overflowLogged = true;
                _logger.warning("%s: browser does not poll, dropping its oldest messages", id.toString());
            }
        }
        // A waiting poll takes it (with anything queued before) and is answered from here.
        auto waiting = _waiters.find(id);
        if (waiting != _waiters.end()) {
            waiter = waiting->second.front();
            waiting->second.pop_front();
            if (waiting->second.empty()) _waiters.erase(waiting);
            --_waiting;
            waiter->claimed = true;
            messages.assign(std::make_move_iterator(box.messages.begin()), std::make_move_iterator(box.messages.end()));
            box.messages.clear();
            box.overflowLogged = false;
        }
    }
    if (waiter) answer(waiter, messages, false);
}

std::optional<std::vector<Envelope>> HTTPInterface::waitFor(const WaiterPtr& waiter) {
    std::lock_guard<std::mutex> lock(_runLock);
    auto it = _mailboxes.find(waiter->id);
    if (it == _mailboxes.end() || !it->second.messages.empty()) {
        waiter->claimed = true;
        std::vector<Envelope> taken;
        if (it != _mailboxes.end()) {
            taken.assign(std::make_move_iterator(it->second.messages.begin()), std::make_move_iterator(it->second.messages.end()));
            it->second.messages.clear();
            it->second.overflowLogged = false;
        }
        return taken;
    }
    _waiters[waiter->id].push_back(waiter);
    ++_waiting;
    return std::nullopt;
}

std::vector<std::pair<HTTPInterface::WaiterPtr, std::vector<Envelope>>> HTTPInterface::claim(const ConnectionId& id, bool all) {
    std::vector<std::pair<WaiterPtr, std::vector<Envelope>>> claimed;
    std::lock_guard<std::mutex> lock(_runLock);
    auto it = _waiters.find(id);
    if (it == _waiters.end()) return claimed;
    while (!it->second.empty()) {
        WaiterPtr waiter = it->second.front();
        it->second.pop_front();
        --_waiting;
        waiter->claimed = true;
        std::vector<Envelope> messages;
        auto box = _mailboxes.find(id);
        if (box != _mailboxes.end()) {
            messages.assign(std::make_move_iterator(box->second.messages.begin()), std::make_move_iterator(box->second.messages.end()));
            box->second.messages.clear();
        }
        claimed.emplace_back(std::move(waiter), std::move(messages));
        if (!all) break;
    }
    if (it->second.empty()) _waiters.erase(it);
    return claimed;
}

bool HTTPInterface::claimThis(const WaiterPtr& waiter, std::vector<Envelope>* messages) {
    std::lock_guard<std::mutex> lock(_runLock);
    if (waiter->claimed) return false;
    waiter->claimed = true;
    auto it = _waiters.find(waiter->id);
    if (it != _waiters.end()) {
        auto& queue = it->second;
        auto at = std::find(queue.begin(), queue.end(), waiter);
        if (at != queue.end()) {
            queue.erase(at);
            --_waiting;
        }
        if (queue.empty()) _waiters.erase(it);
    }
    if (messages) {
        auto box = _mailboxes.find(waiter->id);
        if (box != _mailboxes.end()) {
            messages->assign(std::make_move_iterator(box->second.messages.begin()), std::make_move_iterator(box->second.messages.end()));
            box->second.messages.clear();
            box->second.overflowLogged = false;
        }
    }
    return true;
}

void HTTPInterface::answer(const WaiterPtr& waiter, const std::vector<Envelope>& messages, bool mayBlock) {
    const std::string text = pollAnswer(messagesText(messages), waiter->keepAlive);
    if (!mayBlock && text.size() > DIRECT_ANSWER) {
        if (auto p = park()) {
            p->write(waiter, text);
            return;
        }
    }
    waiter->finish(writeAll(waiter->socket, text));
}

void HTTPInterface::releaseWaiters() {
    std::vector<WaiterPtr> waiters;
    {
        std::lock_guard<std::mutex> lock(_runLock);
        for (auto& [id, queue] : _waiters)
            for (auto& waiter : queue) {
                waiter->claimed = true;
                waiters.push_back(waiter);
            }
        _waiters.clear();
        _waiting = 0;
    }
    for (auto& waiter : waiters) waiter->finish(false);
}

bool HTTPInterface::mayLinger() const {
    // Under load a browser's next request rarely comes within the moment: the park takes it then.
    if (_lingering.load() >= MAX_LINGERING || _running.load() > 2 * MAX_LINGERING) return false;
    auto p = park();
    return p && !p->backlogged();
}

std::vector<Envelope> HTTPInterface::takeMessages(const ConnectionId& id) {
    std::lock_guard<std::mutex> lock(_runLock);
    auto it = _mailboxes.find(id);
    if (it == _mailboxes.end() || it->second.messages.empty()) return {};
    std::vector<Envelope> taken(std::make_move_iterator(it->second.messages.begin()),
                                std::make_move_iterator(it->second.messages.end()));
    it->second.messages.clear();
    it->second.overflowLogged = false;
    return taken;
}

std::string HTTPInterface::messagesText(const std::vector<Envelope>& messages) {
    Json::Value array(Json::arrayValue);
    for (const auto& message : messages) {
        JSONObjectWriter writer;
        message.packet.writePacket(writer);
        array.append(writer.value());
    }
    return HTTPHandler::compactJson(array) + "\n";
}

void HTTPInterface::parkPoll(Poco::Net::HTTPServerRequest& request, const ConnectionId& id) {
    ConnectionTask* task = ConnectionTask::current();
    if (!task) throw Poco::IllegalStateException("request cannot wait");
    task->poll(id, request.getKeepAlive());
}

bool HTTPInterface::release(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    if (!response.sent() || !response.getKeepAlive() || !request.getKeepAlive()) return false;
    ConnectionTask* task = ConnectionTask::current();
    if (!task) return false;
    task->keep();
    return true;
}

void HTTPInterface::abandon(Poco::Net::HTTPServerRequest&) {
    if (ConnectionTask* task = ConnectionTask::current()) task->close();
}

void HTTPInterface::checkTimeouts() {
    if (auto p = park()) p->checkClock();
}

void HTTPInterface::setLocalRule(std::function<bool(const Poco::Net::IPAddress&)> rule) {
    std::lock_guard<std::mutex> lock(_ruleLock);
    _localRule = std::move(rule);
}

std::function<bool(const Poco::Net::IPAddress&)> HTTPInterface::localRule() const {
    std::lock_guard<std::mutex> lock(_ruleLock);
    return _localRule;
}

unsigned short HTTPInterface::port() const { return _port; }

std::shared_ptr<HTTPInterface::Park> HTTPInterface::park() const {
    std::lock_guard<std::mutex> lock(_parkLock);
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
    std::lock_guard<std::mutex> lock(_runLock);
    return _waiting;
}

std::size_t HTTPInterface::parkedConnections() const {
    auto p = park();
    return p ? p->idles() : 0;
}

} // namespace Quenlor
