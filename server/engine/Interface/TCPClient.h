#pragma once
// TCPClient: one connected stream of a TCP listener. Cuts received bytes into frames, decodes each
// frame into a packet and hands it up; encodes and frames outgoing packets and writes them. Its
// socket never blocks: what the socket does not take at once waits in the client's queue, which
// the listener's FrameWriter writes in order.

#include "Interface/FrameBuffer.h"
#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/PacketKeys.h"

#include <Poco/BasicEvent.h>
#include <Poco/Logger.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Quenlor {

struct TCPClientStoppedEventArgs {
    ConnectionId id;
};

struct TCPClientReceivedEventArgs {
    ConnectionId id;
    Envelope envelope;
};

class FrameWriter;

class TCPClient : public std::enable_shared_from_this<TCPClient> {
public:
    Poco::BasicEvent<TCPClientStoppedEventArgs> stopped;
    Poco::BasicEvent<TCPClientReceivedEventArgs> received;

    // A peer may have at most this many bytes queued; beyond it the peer is shut down.
    static constexpr std::size_t MAX_QUEUED_BYTES = std::size_t(16) << 20;

    TCPClient(Poco::Net::SocketReactor& reactor, PacketKeys& keys, const Poco::Net::StreamSocket& socket, const ConnectionId& id,
              std::shared_ptr<FrameWriter> writer);
    ~TCPClient();

    // Registers for the readable and shutdown notifications of the socket.
    void start();
    // Encodes, frames and writes one packet (any thread). Throws on socket errors.
    void send(const Envelope& envelope);
    // Queues a framed packet behind those already queued and returns at once; the writer writes it.
    void post(std::string frame);
    // Writes a framed packet on the calling thread as far as the socket takes it at once, when no
    // frame is queued before it; the rest is queued for the writer. Throws on socket errors.
    void write(std::string frame);

    enum class Flush {
        Done,      // nothing left
        Partial,   // some bytes written, the socket took no more
        Blocked,   // the socket took nothing
        Failed,    // socket error (error says which); the queue is dropped
    };
    // Writes queued frames until none is left or the socket takes no more (the writer's thread).
    Flush flush(std::string& error);
    // Drops what is queued and every later frame: the peer is being given up.
    void abandon();
    // Shuts the socket down in both directions; the reactor thread then sees the end of the stream
    // and stops the client. Safe from any thread.
    void shutdown();
    // Shuts down and closes the socket, then stops.
    void close();
    // Unregisters from the reactor and fires stopped once. Reactor thread only.
    void stop();

    const ConnectionId& id() const { return _id; }
    Poco::Net::StreamSocket& socket() { return _socket; }

private:
    void onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& n);
    void onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& n);
    // Writes the frame now as far as the socket takes it (writeNow, and nothing queued before it)
    // and queues the rest, or all of it; a peer with too much queued is shut down.
    void queue(std::string frame, bool writeNow);
    // Writes queued frames until the queue is empty (true) or the socket takes no more (false);
    // written counts the bytes. Holds _sendMutex. Throws on socket errors.
    bool writeQueued(std::size_t& written);
    // Drops the queue. Holds _sendMutex.
    void dropQueue();

    Poco::Logger& _logger;
    Poco::Net::StreamSocket _socket;
    Poco::Net::SocketReactor* _reactor;
    FrameBuffer _buffer;
    std::shared_ptr<FrameWriter> _writer;
    std::mutex _sendMutex;   // guards the queue and every write; close waits for a write in progress
    std::deque<std::string> _queue;
    std::size_t _frontWritten = 0;   // bytes of the front frame already written
    std::size_t _queuedBytes = 0;
    bool _writable = true;           // false once closed or given up
    PacketKeys& _keys;
    ConnectionId _id;
};

using TCPClientPtr = std::shared_ptr<TCPClient>;

} // namespace Quenlor
