#pragma once
// The socket state of one instance: its scripts' TCP and UDP client sockets and the one thread that
// connects, reads and writes them. The thread never touches Lua: it hands the scripts' callbacks to
// the instance's event loop, in the order things happened on each socket.

#include "Libs/Callback.h"
#include "Libs/Libs.h"

#include <Poco/Clock.h>
#include <Poco/Mutex.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/Socket.h>
#include <Poco/Thread.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor {


// What a socket's ondata and onerror callbacks receive: the bytes, or the error's text.
class SocketArgs : public CallbackArgs {
public:
    explicit SocketArgs(std::string text) : text(std::move(text)) {}
    std::string text;
};

// One script socket. Its fields belong to the LibSocket that made it and change only under its lock.
class SocketChannel {
public:
    enum class Kind { Tcp, Udp };
    enum class State { Idle, Resolving, Connecting, Connected, Closing, Closed };
    enum class Event { Connect, Data, Close, Error };

    explicit SocketChannel(Kind kind) : kind(kind) {}

    const Kind kind;
    State state = State::Idle;
    std::string host;
    unsigned short port = 0;
    long timeoutMs = 0;
    Poco::Clock deadline;           // of the connect, or of the flush before a close
    Poco::Net::Socket socket;
    std::deque<std::string> pending;   // written in order; the first one from offset on
    std::size_t offset = 0;
    bool everConnected = false;        // onclose only follows an onconnect
    bool abandoned = false;            // the script let go of it: the thread closes it silently
    std::shared_ptr<LuaCallback> callbacks[4];
};

class LibSocket : public LibObject {
public:
    // How long a connect may take when the script names no timeout, and how long a close waits for
    // queued data to leave.
    static constexpr long defaultConnectTimeoutMs = 10000;
    static constexpr long closeFlushMs = 5000;

    explicit LibSocket(LibHost* host);
    // Closes every socket at once (no callback fires), releases their callbacks and stops the thread.
    ~LibSocket() override;

    std::shared_ptr<SocketChannel> create(SocketChannel::Kind kind);

    // Replaces the callback of an event; the one it replaces is released.
    void setCallback(const std::shared_ptr<SocketChannel>& channel, SocketChannel::Event event,
                     std::shared_ptr<LuaCallback> callback);
    // Starts connecting; Poco::IllegalStateException when the socket was connected before.
    void connect(const std::shared_ptr<SocketChannel>& channel, const std::string& host, unsigned short port, long timeoutMs);
    // Queues bytes (a UDP datagram each); Poco::IllegalStateException unless connecting or connected.
    void write(const std::shared_ptr<SocketChannel>& channel, std::string bytes);
    // Ends the connection once queued bytes are written (at most closeFlushMs); onclose fires when it
    // was connected. Closing a closed socket does nothing.
    void close(const std::shared_ptr<SocketChannel>& channel);
    // The script let go of the socket: closed at once, no callback fires.
    void abandon(const std::shared_ptr<SocketChannel>& channel);
    bool connected(const std::shared_ptr<SocketChannel>& channel) const;

    // The sockets not closed yet (for the status and tests).
    std::size_t openCount() const;

private:
    class Worker;

    void run();
    void startLocked();
    void wake();
    // Each does its part of one round of the thread; under the lock.
    void beginConnectLocked(const std::shared_ptr<SocketChannel>& channel);
    void finishConnectLocked(const std::shared_ptr<SocketChannel>& channel);
    void readLocked(const std::shared_ptr<SocketChannel>& channel);
    void writeLocked(const std::shared_ptr<SocketChannel>& channel);
    void failLocked(const std::shared_ptr<SocketChannel>& channel, const std::string& message);
    // Closes the socket; announce: fire onclose when it was connected; then releases the callbacks.
    void shutLocked(const std::shared_ptr<SocketChannel>& channel, bool announce);
    void fireLocked(const std::shared_ptr<SocketChannel>& channel, SocketChannel::Event event,
                    std::shared_ptr<CallbackArgs> args);
    void releaseLocked(const std::shared_ptr<LuaCallback>& callback);

    mutable Poco::FastMutex _mutex;
    std::vector<std::shared_ptr<SocketChannel>> _channels;
    bool _stopping = false;
    // Started with the first connect: most instances never open a socket.
    std::unique_ptr<Poco::Thread> _thread;
    std::unique_ptr<Worker> _worker;
    Poco::Net::DatagramSocket _wakeSocket;   // the thread waits on it besides the sockets
    Poco::Net::SocketAddress _wakeAddress;
};

} // namespace Quenlor
