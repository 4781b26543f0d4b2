#pragma once
// UdpTestClient: the datagram side of a client. Framed packets to the UDP side channel (whole,
// several per datagram, or one frame cut across two datagrams) and the discovery probe.

#include "Protocol/ConnectionId.h"
#include "Protocol/Packet.h"

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quenlor::Test {

class TestClient;

// What a server's discovery reply says about it.
struct DiscoveryReply {
    std::string signature;   // the 30-byte reply pattern
    std::string name;        // the computer name
    std::string tcpPort;     // decimal text
    bool password = false;   // a password (or user) is needed
    std::string mac;
    std::string udpPort;     // decimal text
    bool users = false;      // user names are needed
    std::string wan;         // empty when the server knows none
};

class UdpTestClient {
public:
    explicit UdpTestClient(unsigned short port, const std::string& host = "127.0.0.1");

    // Encrypts as the TCP connection of client does: its key text and its connection id.
    void useConnection(const TestClient& client);
    void setKey(const std::string& keyText) { _keyText = keyText; }
    void setSessionId(const ConnectionId& id) { _sessionId = id; }

    void sendDatagram(const std::string& raw);
    // One frame per packet, all in one datagram. With splitAt > 0 the same bytes go out as two
    // datagrams, the first holding splitAt bytes (a frame can be cut anywhere, header included).
    // Returns the bytes sent.
    std::string sendFrames(const std::vector<Packet>& packets, uint8_t marker = 0, std::size_t splitAt = 0);

    Poco::Net::DatagramSocket& socket() { return _socket; }

private:
    Poco::Net::DatagramSocket _socket;
    Poco::Net::SocketAddress _target;
    std::string _keyText;
    ConnectionId _sessionId;
};

// The exact 30-byte probe a client broadcasts.
std::string discoveryProbe();
// The 30-byte pattern every reply starts with.
std::string discoveryReplySignature();
// Parses a reply; throws Poco::DataFormatException when it is not one (wrong signature, a field
// without its terminating zero, a missing flag byte).
DiscoveryReply parseDiscoveryReply(const std::string& datagram);
// Sends payload from a fresh socket to 127.0.0.1:port and parses the first datagram that comes
// back; nullopt when none arrives within timeoutMs.
std::optional<DiscoveryReply> probeDiscovery(unsigned short port, const std::string& payload = discoveryProbe(),
                                             int timeoutMs = 2000);

} // namespace Quenlor::Test
