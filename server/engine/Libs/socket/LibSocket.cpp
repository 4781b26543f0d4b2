/*
 * Runs the script sockets of one instance: the script-side calls change a channel's state under
 * _mutex and then wake one background thread by sending a byte to a loopback UDP socket. Each
 * round, the thread first does housekeeping under the lock: it starts connects, times out slow
 * ones and finishes closes. It then drops Closed channels and waits in select, without the lock,
 * on the wake socket and the channel sockets. Back under the lock, it finishes connects, reads and
 * writes. Events reach scripts only through the callback's runner, and callbacks are released
 * through it too. The thread starts on the first connect and is stopped and joined by the
 * destructor.
 */
#include "Libs/socket/LibSocket.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Runnable.h>
#include <Poco/Timespan.h>

#include <Poco/Net/SocketDefs.h>

#include <algorithm>

namespace Quenlor {

namespace {

// A peer that has gone away must not raise a signal in the server; only the send fails.
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

// One readLocked call takes at most 65536 bytes, so a larger TCP arrival comes as several Data
// events over following rounds.
constexpr int readChunk = 64 * 1024;

std::string endpoint(const SocketChannel& channel) { return channel.host + ":" + std::to_string(channel.port); }

// The Event value indexes SocketChannel::callbacks, whose four slots match the four events,
// Connect = 0 to Error = 3.
int eventIndex(SocketChannel::Event event) { return static_cast<int>(event); }

} // namespace

// Adapts run() to Poco::Runnable; it holds a reference, so the destructor must join the thread
// before LibSocket goes away.
class LibSocket::Worker : public Poco::Runnable {
public:
    explicit Worker(LibSocket& owner) : _owner(owner) {}
    void run() override { _owner.run(); }

private:
    LibSocket& _owner;
};

LibSocket::LibSocket(LibHost* host) : LibObject(host) {}

// _stopping is set and the lock is left before join; holding the lock would block the thread at
// its own lock and the join would never return.
LibSocket::~LibSocket() {
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _stopping = true;
    }
    if (_thread) {
        // The thread may be waiting up to an hour in select; the wake byte makes it return and see
        // _stopping.
        wake();
        _thread->join();
    }
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Every channel is closed with announce false, so no onclose fires, but each callback is still
    // released.
    for (const auto& channel : _channels) shutLocked(channel, false);
    _channels.clear();
    // The wake socket is opened only by startLocked, which also makes the thread.
    if (_thread) _wakeSocket.close();
}

std::shared_ptr<SocketChannel> LibSocket::create(SocketChannel::Kind kind) {
    // New channels start Idle; no thread exists until the first connect.
    auto channel = std::make_shared<SocketChannel>(kind);
    Poco::FastMutex::ScopedLock lock(_mutex);
    _channels.push_back(channel);
    return channel;
}

void LibSocket::setCallback(const std::shared_ptr<SocketChannel>& channel, SocketChannel::Event event,
                            std::shared_ptr<LuaCallback> callback) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    auto& slot = channel->callbacks[eventIndex(event)];
    // The old callback is released before the slot takes the new one, so a replaced function is
    // never kept.
    if (slot) releaseLocked(slot);
    slot.reset();
    // A closed socket never calls anything again: the function is let go at once.
    if (channel->state == SocketChannel::State::Closed) {
        if (callback) releaseLocked(callback);
        return;
    }
    slot = std::move(callback);
}

void LibSocket::connect(const std::shared_ptr<SocketChannel>& channel, const std::string& host, unsigned short port,
                        long timeoutMs) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Only an Idle channel may connect: a channel is never reused once it has been connected or
    // closed.
    if (_stopping) throw Poco::IllegalStateException("the instance is stopping");
    if (channel->state != SocketChannel::State::Idle)
        throw Poco::IllegalStateException(channel->state == SocketChannel::State::Closed
                                              ? "socket is closed; make a new one with socket.new"
                                              : "socket is already connected or connecting");
    channel->host = host;
    channel->port = port;
    // A timeout of zero or less means 10000 ms.
    channel->timeoutMs = timeoutMs > 0 ? timeoutMs : defaultConnectTimeoutMs;
    // Resolving tells the thread's next round to look up the name and connect. startLocked makes
    // the thread if needed, and wake makes a running one see the change at once.
    channel->state = SocketChannel::State::Resolving;
    startLocked();
    wake();
}

void LibSocket::write(const std::shared_ptr<SocketChannel>& channel, std::string bytes) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    switch (channel->state) {
    case SocketChannel::State::Resolving:
    case SocketChannel::State::Connecting:
    case SocketChannel::State::Connected:
        break;
    case SocketChannel::State::Idle:
        throw Poco::IllegalStateException("socket is not connected");
    case SocketChannel::State::Closing:
    case SocketChannel::State::Closed:
        throw Poco::IllegalStateException("socket is closed");
    }
    // An empty TCP write sends nothing; an empty UDP datagram is a datagram.
    if (bytes.empty() && channel->kind == SocketChannel::Kind::Tcp) return;
    // Bytes written while Resolving or Connecting wait here; the thread sends them once the
    // connect finishes.
    channel->pending.push_back(std::move(bytes));
    // Only a Connected channel needs the wake: the thread must add its socket to the write list.
    // Before that, the connect's own completion ends the wait.
    if (channel->state == SocketChannel::State::Connected) wake();
}

void LibSocket::close(const std::shared_ptr<SocketChannel>& channel) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    switch (channel->state) {
    // An Idle channel was never seen by the thread, so it is closed silently and dropped here.
    case SocketChannel::State::Idle:
        // Never handed to the thread: done with at once.
        shutLocked(channel, false);
        _channels.erase(std::remove(_channels.begin(), _channels.end(), channel), _channels.end());
        break;
    case SocketChannel::State::Resolving:
    case SocketChannel::State::Connecting:
    case SocketChannel::State::Connected:
        channel->state = SocketChannel::State::Closing;
        channel->deadline = Poco::Clock();
        // Poco::Clock counts microseconds: 5000 ms becomes 5,000,000. A channel still resolving or
        // connecting has never connected, so the thread shuts it at its next round without
        // onclose.
        channel->deadline += closeFlushMs * 1000;
        wake();
        break;
    case SocketChannel::State::Closing:
    case SocketChannel::State::Closed:
        break;
    }
}

void LibSocket::abandon(const std::shared_ptr<SocketChannel>& channel) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Callbacks go first, so nothing can fire for this socket from now on.
    for (auto& callback : channel->callbacks) {
        if (callback) releaseLocked(callback);
        callback.reset();
    }
    // An Idle or Closed channel has no socket in use and is removed now; any other is flagged for
    // the thread to close silently.
    if (channel->state == SocketChannel::State::Idle || channel->state == SocketChannel::State::Closed) {
        channel->state = SocketChannel::State::Closed;
        _channels.erase(std::remove(_channels.begin(), _channels.end(), channel), _channels.end());
        return;
    }
    channel->abandoned = true;
    wake();
}

bool LibSocket::connected(const std::shared_ptr<SocketChannel>& channel) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return channel->state == SocketChannel::State::Connected;
}

std::size_t LibSocket::openCount() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Closed channels stay in _channels until the thread's next round, so they are left out of the
    // count.
    return static_cast<std::size_t>(std::count_if(_channels.begin(), _channels.end(), [](const auto& channel) {
        return channel->state != SocketChannel::State::Closed;
    }));
}

// Called with the lock held. The wake socket binds to an ephemeral loopback port (port 0) and
// records its address, so wake can send to itself. It is non-blocking, so draining it never
// stalls.
void LibSocket::startLocked() {
    if (_thread) return;
    _wakeSocket = Poco::Net::DatagramSocket(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    _wakeSocket.setBlocking(false);
    _wakeAddress = _wakeSocket.address();
    _worker = std::make_unique<Worker>(*this);
    _thread = std::make_unique<Poco::Thread>("LibSocket");
    _thread->start(*_worker);
}

// Does nothing before the first connect, since there is no thread to wake.
void LibSocket::wake() {
    if (!_thread) return;
    try {
        _wakeSocket.sendTo("w", 1, _wakeAddress);
    } catch (const Poco::Exception&) {
        // A full wake queue already wakes the thread.
    }
}

void LibSocket::run() {
    using Socket = Poco::Net::Socket;
    // Only used to drain wake bytes; their content does not matter.
    char chunk[512];
    for (;;) {
        Socket::SocketList readList{_wakeSocket}, writeList, exceptList;
        // Without a pending deadline the wait is one hour; only the wake socket or activity ends
        // it early.
        Poco::Timespan wait(3600, 0);
        std::vector<std::shared_ptr<SocketChannel>> watched;
        {
            Poco::FastMutex::ScopedLock lock(_mutex);
            if (_stopping) return;
            // A round of housekeeping first: new connects, expired deadlines, finished closes.
            const auto channels = _channels;
            for (const auto& channel : channels) {
                // An abandoned channel is closed silently in whatever state it is in.
                if (channel->abandoned) {
                    shutLocked(channel, false);
                    continue;
                }
                switch (channel->state) {
                case SocketChannel::State::Resolving:
                    beginConnectLocked(channel);
                    break;
                case SocketChannel::State::Connecting:
                    if (channel->deadline.isElapsed(0))
                        failLocked(channel, "cannot connect to " + endpoint(*channel) + ": timed out after " +
                                                std::to_string(channel->timeoutMs) + " ms");
                    break;
                case SocketChannel::State::Closing:
                    // A close finishes at once when the channel never connected, when nothing is
                    // queued or when the flush deadline has passed; onclose then fires only after
                    // a connect.
                    if (!channel->everConnected || channel->pending.empty() || channel->deadline.isElapsed(0))
                        shutLocked(channel, true);
                    break;
                default:
                    break;
                }
            }
            // Channels shut in this round, or earlier, leave the list here, so their sockets are
            // not waited on.
            _channels.erase(std::remove_if(_channels.begin(), _channels.end(),
                                           [](const auto& channel) { return channel->state == SocketChannel::State::Closed; }),
                            _channels.end());
            for (const auto& channel : _channels) {
                bool watch = false;
                switch (channel->state) {
                case SocketChannel::State::Connecting:
                    // A non-blocking TCP connect shows its completion as writable, and a failure
                    // may show in the except list.
                    writeList.push_back(channel->socket);
                    exceptList.push_back(channel->socket);
                    watch = true;
                    break;
                case SocketChannel::State::Connected:
                case SocketChannel::State::Closing:
                    // A Closing channel is not read from; it only flushes what is queued.
                    if (channel->state == SocketChannel::State::Connected) readList.push_back(channel->socket);
                    if (!channel->pending.empty()) writeList.push_back(channel->socket);
                    exceptList.push_back(channel->socket);
                    watch = true;
                    break;
                default:
                    break;
                }
                if (channel->state == SocketChannel::State::Connecting || channel->state == SocketChannel::State::Closing) {
                    // elapsed() is negative while the deadline lies ahead. For example, 2500 ms
                    // left gives -2,500,000 µs; negated, that is 2,500,000, and the wait becomes
                    // 2,501,000 µs.
                    const Poco::Clock::ClockDiff left = std::max<Poco::Clock::ClockDiff>(0, -channel->deadline.elapsed());
                    // A millisecond more, so the deadline has passed when the wait ends.
                    wait = std::min(wait, Poco::Timespan(left + 1000));
                }
                // The select results are later matched against this list, not against _channels,
                // which script calls may change during the wait.
                if (watch) watched.push_back(channel);
            }
        }

        try {
            // select runs without the lock, so script calls are not held up, and it leaves in each
            // list only the sockets that are ready.
            Socket::select(readList, writeList, exceptList, wait);
        } catch (const Poco::Exception& e) {
            _logger.error("socket wait failed: " + e.displayText());
            // A short pause keeps a repeating select failure from spinning the thread.
            Poco::Thread::sleep(10);
            continue;
        }
        const auto in = [](const Socket::SocketList& list, const Socket& socket) {
            return std::find(list.begin(), list.end(), socket) != list.end();
        };
        if (in(readList, _wakeSocket)) {
            try {
                // All wake bytes are taken, so many wakes before this point cost one round.
                while (_wakeSocket.receiveBytes(chunk, sizeof chunk) > 0) {
                }
            } catch (const Poco::Exception&) {
                // Nothing more to take.
            }
        }

        Poco::FastMutex::ScopedLock lock(_mutex);
        // The destructor may have set _stopping during the wait.
        if (_stopping) return;
        for (const auto& channel : watched) {
            // A channel abandoned during the wait is skipped; the next round closes it.
            if (channel->abandoned) continue;
            const bool readable = in(readList, channel->socket);
            const bool writable = in(writeList, channel->socket);
            const bool failed = in(exceptList, channel->socket);
            if (channel->state == SocketChannel::State::Connecting) {
                if (writable || failed) finishConnectLocked(channel);
                continue;
            }
            // The state is checked again because a read may close the channel through shutLocked
            // or failLocked.
            if (readable && channel->state == SocketChannel::State::Connected) readLocked(channel);
            if ((writable || failed) &&
                (channel->state == SocketChannel::State::Connected || channel->state == SocketChannel::State::Closing))
                writeLocked(channel);
            // An exceptional socket that was not readable is read once anyway, so a reset or end
            // of stream surfaces as an error or a close.
            if (failed && !readable && channel->state == SocketChannel::State::Connected) readLocked(channel);
        }
    }
}

void LibSocket::beginConnectLocked(const std::shared_ptr<SocketChannel>& channel) {
    channel->deadline = Poco::Clock();
    // The deadline is the connect timeout in microseconds, e.g. 3000 ms gives 3,000,000.
    channel->deadline += static_cast<Poco::Clock::ClockDiff>(channel->timeoutMs) * 1000;
    try {
        // Names are looked up here, on this thread; the script never waits for them.
        const Poco::Net::SocketAddress address(channel->host, channel->port);
        // UDP has no handshake: connect only fixes the peer, so the channel is Connected and
        // onconnect fires in this round.
        if (channel->kind == SocketChannel::Kind::Udp) {
            Poco::Net::DatagramSocket socket(address.family());
            socket.connect(address);
            socket.setBlocking(false);
            channel->socket = socket;
            channel->state = SocketChannel::State::Connected;
            channel->everConnected = true;
            fireLocked(channel, SocketChannel::Event::Connect, nullptr);
            return;
        }
        Poco::Net::StreamSocket socket(address.family());
        // connectNB returns at once; run finds the result through select and finishConnectLocked.
        socket.connectNB(address);
        channel->socket = socket;
        channel->state = SocketChannel::State::Connecting;
    } catch (const Poco::Exception& e) {
        failLocked(channel, "cannot connect to " + endpoint(*channel) + ": " + e.displayText());
    }
}

void LibSocket::finishConnectLocked(const std::shared_ptr<SocketChannel>& channel) {
    int error = 0;
    try {
        // socketError reads the result of the non-blocking connect; nonzero means it failed, and
        // its system message is reported.
        error = channel->socket.impl()->socketError();
    } catch (const Poco::Exception& e) {
        failLocked(channel, "cannot connect to " + endpoint(*channel) + ": " + e.displayText());
        return;
    }
    if (error != 0) {
        failLocked(channel, "cannot connect to " + endpoint(*channel) + ": " + Poco::Error::getMessage(error));
        return;
    }
    try {
        Poco::Net::StreamSocket(channel->socket).setNoDelay(true);
    } catch (const Poco::Exception&) {
        // Only latency depends on it.
    }
    channel->state = SocketChannel::State::Connected;
    channel->everConnected = true;
    fireLocked(channel, SocketChannel::Event::Connect, nullptr);
}

void LibSocket::readLocked(const std::shared_ptr<SocketChannel>& channel) {
    // One receive per call into a buffer of readChunk bytes, trimmed to the count received.
    std::string data(readChunk, '\0');
    int received = 0;
    try {
        received = channel->socket.impl()->receiveBytes(&data[0], readChunk);
    } catch (const Poco::TimeoutException&) {
        return;
    } catch (const Poco::Exception& e) {
        failLocked(channel, "socket error on " + endpoint(*channel) + ": " + e.displayText());
        return;
    }
    if (received < 0) return;   // nothing there after all
    // For UDP, zero bytes is an empty datagram and is delivered as an empty Data event.
    if (received == 0 && channel->kind == SocketChannel::Kind::Tcp) {
        // The peer ended the connection.
        shutLocked(channel, true);
        return;
    }
    data.resize(static_cast<std::size_t>(received));
    fireLocked(channel, SocketChannel::Event::Data, std::make_shared<SocketArgs>(std::move(data)));
}

void LibSocket::writeLocked(const std::shared_ptr<SocketChannel>& channel) {
    try {
        // Sends until the queue is empty or the socket takes no more. A partial TCP send advances
        // offset: a 10-byte entry with 4 sent keeps offset 4 and next sends the remaining 6. A UDP
        // entry is one datagram and is popped after one send.
        while (!channel->pending.empty()) {
            const std::string& front = channel->pending.front();
            const int length = static_cast<int>(front.size() - channel->offset);
            const int sent = channel->socket.impl()->sendBytes(front.data() + channel->offset, length, sendFlags);
            if (sent < 0) return;   // the socket takes no more now
            if (channel->kind == SocketChannel::Kind::Udp || sent == length) {
                channel->pending.pop_front();
                channel->offset = 0;
            } else {
                channel->offset += static_cast<std::size_t>(sent);
            }
        }
    } catch (const Poco::TimeoutException&) {
        return;
    } catch (const Poco::Exception& e) {
        failLocked(channel, "socket error on " + endpoint(*channel) + ": " + e.displayText());
    }
}

void LibSocket::failLocked(const std::shared_ptr<SocketChannel>& channel, const std::string& message) {
    // onerror fires before shutLocked, so a script that was connected sees onerror and then
    // onclose.
    fireLocked(channel, SocketChannel::Event::Error, std::make_shared<SocketArgs>(message));
    shutLocked(channel, true);
}

void LibSocket::shutLocked(const std::shared_ptr<SocketChannel>& channel, bool announce) {
    // Shutting a channel twice does nothing, so onclose fires at most once.
    if (channel->state == SocketChannel::State::Closed) return;
    const bool wasConnected = channel->everConnected;
    try {
        channel->socket.close();
    } catch (const Poco::Exception&) {
        // Closing is all that is left to do with it.
    }
    channel->pending.clear();
    channel->offset = 0;
    // Close is fired before the callbacks are released, since fireLocked does nothing with an
    // emptied slot. An abandoned channel stays silent.
    if (announce && wasConnected && !channel->abandoned) fireLocked(channel, SocketChannel::Event::Close, nullptr);
    channel->state = SocketChannel::State::Closed;
    for (auto& callback : channel->callbacks) {
        if (callback) releaseLocked(callback);
        callback.reset();
    }
}

void LibSocket::fireLocked(const std::shared_ptr<SocketChannel>& channel, SocketChannel::Event event,
                           std::shared_ptr<CallbackArgs> args) {
    // An empty slot means the script has no function for this event, and nothing is done.
    const auto& callback = channel->callbacks[eventIndex(event)];
    if (!callback) return;
    CallbackRunner* runner = callback->runner();
    if (!runner) {
        _logger.warning("socket callback has no agent to run it");
        return;
    }
    // Failures are logged and not rethrown, so one bad callback cannot end the thread's loop.
    try {
        runner->fire(callback, std::move(args));
    } catch (const Poco::Exception& e) {
        _logger.error("could not fire socket callback: " + e.displayText());
    } catch (const std::exception& e) {
        _logger.error(std::string("could not fire socket callback: ") + e.what());
    }
}

void LibSocket::releaseLocked(const std::shared_ptr<LuaCallback>& callback) {
    CallbackRunner* runner = callback->runner();
    if (!runner) return;
    try {
        // The function's reference is released on the instance's own thread.
        runner->cancel(callback);
    } catch (const Poco::Exception& e) {
        _logger.error("could not release socket callback: " + e.displayText());
    } catch (const std::exception& e) {
        _logger.error(std::string("could not release socket callback: ") + e.what());
    }
}

} // namespace Quenlor
