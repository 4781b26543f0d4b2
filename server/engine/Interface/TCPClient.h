#pragma once
// TCPClient: one connected stream of a TCP listener. Cuts received bytes into frames, decodes each
// frame into a packet and hands it up; encodes, frames and writes outgoing packets.

#include "Interface/FrameBuffer.h"
#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/PacketKeys.h"

#include <Poco/BasicEvent.h>
#include <Poco/Logger.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <mutex>

namespace Quenlor {

struct TCPClientStoppedEventArgs {
    ConnectionId id;
};

struct TCPClientReceivedEventArgs {
    ConnectionId id;
    Envelope envelope;
};

class TCPClient : public std::enable_shared_from_this<TCPClient> {
public:
    Poco::BasicEvent<TCPClientStoppedEventArgs> stopped;
    Poco::BasicEvent<TCPClientReceivedEventArgs> received;

    TCPClient(Poco::Net::SocketReactor& reactor, PacketKeys& keys, const Poco::Net::StreamSocket& socket, const ConnectionId& id);
    ~TCPClient();

    // Registers for the readable and shutdown notifications of the socket.
    void start();
    // Encodes, frames and writes one packet (blocking). Throws on socket errors.
    void send(const Envelope& envelope);
    // Writes an already framed packet (blocking). Throws on socket errors. Frames from different
    // threads never interleave, and the descriptor is not closed while a frame is being written.
    void sendFrame(const std::string& frame);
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

    Poco::Logger& _logger;
    Poco::Net::StreamSocket _socket;
    Poco::Net::SocketReactor* _reactor;
    FrameBuffer _buffer;
    std::mutex _sendMutex;   // one frame at a time; close waits for the frame being written
    PacketKeys& _keys;
    ConnectionId _id;
};

using TCPClientPtr = std::shared_ptr<TCPClient>;

} // namespace Quenlor
