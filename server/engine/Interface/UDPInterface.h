#pragma once
// UDPInterface: a receive-only side channel on interfaces.udp.port for connections that exist on
// another transport. Datagrams carry frames; answers travel over the connection's own transport.

#include "Interface/DatagramInterface.h"
#include "Interface/FrameBuffer.h"

#include <Poco/Timestamp.h>

#include <map>

namespace Quenlor {

class PacketKeys;

class UDPInterface : public DatagramInterface {
public:
    // Receive buffers of senders silent for this long are dropped.
    static constexpr Poco::Timestamp::TimeDiff SENDER_TIMEOUT = 60 * 1000000;

    UDPInterface(TransportHost& host, PacketKeys& keys);
    ~UDPInterface() override;

    std::size_t senderCount() const;

    // Handles one datagram from a sender (the reactor thread calls this; tests may too).
    void processDatagram(const Poco::Net::SocketAddress& sender, const char* data, std::size_t size);

protected:
    void readable() override;
    void started() override;

private:
    struct SenderBuffer {
        FrameBuffer frames;
        Poco::Timestamp lastSeen;
    };

    PacketKeys& _keys;
    // One receive buffer per sender address, so split frames of two clients never mix.
    std::map<Poco::Net::SocketAddress, SenderBuffer> _senders;
};

} // namespace Quenlor
