#pragma once
// UDPInterface: a receive-only side channel on interfaces.udp.port for connections that exist on
// another transport. Datagrams carry frames; answers travel over the connection's own transport.

#include "Interface/FrameBuffer.h"
#include "Interface/Interface.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <map>
#include <memory>

namespace Quenlor {

class PacketKeys;

class UDPInterface : public Interface {
public:
    // Receive buffers of senders silent for this long are dropped.
    static constexpr Poco::Timestamp::TimeDiff SENDER_TIMEOUT = 60 * 1000000;

    UDPInterface(Server& owner, PacketKeys& keys);
    ~UDPInterface() override;

    bool start() override;
    void stop() override;
    void disconnect(const ConnectionId&) override {}
    void send(const ConnectionId&, const Envelope&) override {}

    unsigned short port() const;
    std::size_t senderCount() const;

    // Handles one datagram from a sender (the reactor thread calls this; tests may too).
    void processDatagram(const Poco::Net::SocketAddress& sender, const char* data, std::size_t size);

private:
    struct SenderBuffer {
        FrameBuffer frames;
        Poco::Timestamp lastSeen;
    };

    void onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& n);
    void onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& n);
    void stopWorking(const std::string& message);
    void unregister();
    void nudge();
    void joinStoppedThread();

    Poco::Logger& _logger;
    PacketKeys& _keys;
    mutable Poco::FastMutex _runLock;
    std::shared_ptr<Poco::Net::DatagramSocket> _socket;
    std::shared_ptr<Poco::Net::SocketReactor> _reactor;
    std::shared_ptr<Poco::Thread> _thread;
    // One receive buffer per sender address, so split frames of two clients never mix.
    std::map<Poco::Net::SocketAddress, SenderBuffer> _senders;
};

} // namespace Quenlor
