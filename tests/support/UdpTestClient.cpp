/*
 * Builds and reads the datagrams of the UDP side: the discovery probe and the reply signature,
 * each a 10-byte pattern repeated three times, a parser that walks a discovery reply field by
 * field, and a client that encodes packets with a connection's key text and session id before
 * sending them. parseDiscoveryReply checks the signature, then reads zero-terminated texts and
 * single flag bytes in a fixed order, all advancing one shared position. Any shortfall throws
 * Poco::DataFormatException. sendFrames encodes with whatever key text and session id were set
 * last, so useConnection, or setKey and setSessionId, comes first when frames must match a TCP
 * connection.
 */
#include "support/UdpTestClient.h"

#include "support/TestClient.h"

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

namespace Quenlor::Test {

namespace {

// sizeof pattern is 10 because the parameter is a reference to an array, so the result is always
// 30 bytes.
std::string tripled(const unsigned char (&pattern)[10])
{
    std::string text;
    for (int i = 0; i < 3; ++i)
        text.append(reinterpret_cast<const char*>(pattern), sizeof pattern);
    return text;
}

// Reads a zero-terminated text starting at pos and moves pos past the zero.
std::string readText(const std::string& data, std::size_t& pos, const char* what)
{
    // An empty field, a zero right at pos, gives an empty text and still moves pos on by one.
    const std::size_t end = data.find('\0', pos);
    if (end == std::string::npos)
        throw Poco::DataFormatException(std::string("discovery reply: the ") + what + " has no terminating zero");
    std::string text = data.substr(pos, end - pos);
    pos = end + 1;
    return text;
}

// A flag is one byte, and any nonzero value reads as true.
bool readFlag(const std::string& data, std::size_t& pos, const char* what)
{
    if (pos >= data.size())
        throw Poco::DataFormatException(std::string("discovery reply: the ") + what + " flag is missing");
    return data[pos++] != 0;
}

} // namespace

std::string discoveryProbe()
{
    static const unsigned char pattern[10] = {0x36, 0x4E, 0x20, 0x54, 0x7C, 0x2D, 0x41, 0x72, 0x2D, 0x41};
    return tripled(pattern);
}

std::string discoveryReplySignature()
{
    static const unsigned char pattern[10] = {0x29, 0x2D, 0x62, 0x40, 0x20, 0x68, 0x29, 0x14, 0x29, 0x69};
    return tripled(pattern);
}

DiscoveryReply parseDiscoveryReply(const std::string& datagram)
{
    const std::string signature = discoveryReplySignature();
    // A datagram shorter than the signature compares unequal, so a cut-off signature is rejected
    // as well.
    if (datagram.compare(0, signature.size(), signature) != 0)
        throw Poco::DataFormatException("discovery reply: wrong signature");
    DiscoveryReply reply;
    reply.signature = signature;
    // The order is name, tcp port, password flag, mac, udp port, users flag, wan, each read
    // starting where the previous one ended; bytes after wan are ignored.
    std::size_t pos = signature.size();
    reply.name = readText(datagram, pos, "name");
    reply.tcpPort = readText(datagram, pos, "tcp port");
    reply.password = readFlag(datagram, pos, "password");
    reply.mac = readText(datagram, pos, "mac");
    reply.udpPort = readText(datagram, pos, "udp port");
    reply.users = readFlag(datagram, pos, "users");
    reply.wan = readText(datagram, pos, "wan");
    return reply;
}

std::optional<DiscoveryReply> probeDiscovery(unsigned short port, const std::string& payload, int timeoutMs)
{
    // The socket is bound to an ephemeral loopback port so the reply comes back to it; false turns
    // off address reuse.
    Poco::Net::DatagramSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    socket.sendTo(payload.data(), static_cast<int>(payload.size()), Poco::Net::SocketAddress("127.0.0.1", port));
    // Timespan takes microseconds, so the default 2000 ms becomes 2,000,000.
    if (!socket.poll(Poco::Timespan(static_cast<long>(timeoutMs) * 1000), Poco::Net::Socket::SELECT_READ))
        return std::nullopt;
    char buffer[2048];
    // Only the first datagram to arrive is parsed; its sender is not checked.
    Poco::Net::SocketAddress sender;
    const int n = socket.receiveFrom(buffer, sizeof buffer, sender);
    if (n <= 0)
        return std::nullopt;
    return parseDiscoveryReply(std::string(buffer, static_cast<std::size_t>(n)));
}

UdpTestClient::UdpTestClient(unsigned short port, const std::string& host)
    : _socket(Poco::Net::SocketAddress("127.0.0.1", 0), false), _target(host, port)
{
}

void UdpTestClient::useConnection(const TestClient& client)
{
    _keyText = client.key();
    _sessionId = client.sessionId();
}

void UdpTestClient::sendDatagram(const std::string& raw)
{
    // A short send throws instead of letting a partial datagram pass unnoticed.
    const int n = _socket.sendTo(raw.data(), static_cast<int>(raw.size()), _target);
    if (n != static_cast<int>(raw.size()))
        throw Poco::IOException("datagram of " + std::to_string(raw.size()) + " bytes sent only in part");
}

std::string UdpTestClient::sendFrames(const std::vector<Packet>& packets, uint8_t marker, std::size_t splitAt)
{
    // Each packet becomes its own frame through frameBody, and the frames are joined into one byte
    // string.
    std::string bytes;
    for (const Packet& p : packets)
        bytes += frameBody(encodeClientBody(p, marker, _keyText, _sessionId));
    // A splitAt of 0, or one at or past the end, sends a single datagram. For example, 50 bytes
    // with splitAt 3 go out as 3 bytes and then 47, cutting the first frame inside its length
    // header.
    if (splitAt == 0 || splitAt >= bytes.size()) {
        sendDatagram(bytes);
    } else {
        sendDatagram(bytes.substr(0, splitAt));
        sendDatagram(bytes.substr(splitAt));
    }
    // The joined bytes are returned whether they went out in one datagram or two.
    return bytes;
}

} // namespace Quenlor::Test
