// The datagram client: frames per datagram, a frame cut across two datagrams, the discovery probe
// and the reading of replies.

#include "ScriptedServer.h"

#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"
#include "support/TestClient.h"
#include "support/UdpTestClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/DatagramSocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// Waits up to two seconds for one datagram and returns its bytes. On timeout it returns the text
// "(nothing)", so a missing datagram fails the comparison instead of blocking the test. A negative
// receive count yields an empty string.
std::string receiveDatagram(Poco::Net::DatagramSocket& socket)
{
    if (!socket.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ))
        return "(nothing)";
    char buffer[2048];
    Poco::Net::SocketAddress sender;
    const int n = socket.receiveFrom(buffer, sizeof buffer, sender);
    return std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

// The explicit length 47 is needed because the literal holds embedded zeros, and building from a
// plain C string would stop after "Desk". The fields are 5 + 5 + 1 + 18 + 5 + 1 + 12 = 47 bytes,
// and the flag bytes 0x01 and 0x00 become password true and users false in the parsed reply.
const std::string replyBytes = discoveryReplySignature() + std::string("Desk\0" "9512\0" "\x01" "00-11-22-33-44-55\0" "9513\0" "\x00" "203.0.113.7\0", 47);

} // namespace

TEST(UdpTestClient, FramesGoInOneDatagramOrCutAcrossTwo)
{
    const ConnectionId id("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // Port 0 lets the system pick a free port, and the client is then pointed at that port.
    Poco::Net::DatagramSocket receiver(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    UdpTestClient udp(receiver.address().port());
    udp.setKey("bob:pw");
    udp.setSessionId(id);

    Packet hash;
    hash.action.set(toByte(ActionCode::CombinedHash));
    Packet run;
    run.action.set(toByte(ActionCode::Run));
    run.id.set("remote.one");

    // Split 0 sends both frames in one datagram. Split 3 cuts the first datagram inside the 4-byte
    // length prefix of the first frame, and 40 cuts it further on, so the receiver must join two
    // datagrams.
    for (std::size_t split : {std::size_t(0), std::size_t(3), std::size_t(40)}) {
        SCOPED_TRACE(split);
        const std::string bytes = udp.sendFrames({hash, run}, 2, split);
        std::string got = receiveDatagram(receiver);
        // With a split, the first datagram must be exactly split bytes long, and the second one is
        // appended before comparing with everything the client sent.
        if (split != 0) {
            EXPECT_EQ(got.size(), split);
            got += receiveDatagram(receiver);
        }
        ASSERT_EQ(got, bytes);

        // The decoder is given the same key the client was set up with, under the same connection
        // id.
        ServerKeys keys;
        keys.connections[id] = "bob:pw";
        std::vector<Packet> decoded;
        // Each frame is a 4-byte big-endian length followed by that many bytes. For example, 00 00
        // 01 02 gives n = 258, and pos then advances by 262. The loop stops once fewer than four
        // bytes remain.
        for (std::size_t pos = 0; pos + 4 <= got.size();) {
            const auto* b = reinterpret_cast<const unsigned char*>(got.data() + pos);
            const std::size_t n = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
            // Stops the test before decodePacket would read a frame whose length reaches past the
            // received bytes.
            ASSERT_LE(pos + 4 + n, got.size());
            DecodedPacket d = decodePacket(keys, got.data() + pos + 4, n);
            EXPECT_EQ(d.id, id);
            decoded.push_back(d.envelope.packet);
            pos += 4 + n;
        }
        ASSERT_EQ(decoded.size(), 2u);
        EXPECT_TRUE(decoded[0] == hash);
        EXPECT_TRUE(decoded[1] == run);
    }
}

TEST(UdpTestClient, DiscoveryProbeGetsTheReplyParsedAndOtherPayloadsNone)
{
    const std::string probe = discoveryProbe();
    ASSERT_EQ(probe.size(), 30u);
    EXPECT_EQ(probe.substr(0, 10), std::string("\x36\x4E\x20\x54\x7C\x2D\x41\x72\x2D\x41", 10));
    // The last ten bytes, at offsets 20 to 29, must repeat the first ten.
    EXPECT_EQ(probe.substr(20), probe.substr(0, 10));

    // A responder that answers only the exact probe.
    Poco::Net::DatagramSocket responder(Poco::Net::SocketAddress("127.0.0.1", 0), false);
    std::atomic<bool> stop{false};
    // Polls for 0 s plus 20000 µs at a time, so the loop notices stop within about 20 ms. Any
    // payload other than the exact probe gets no answer.
    std::thread thread([&] {
        char buffer[2048];
        while (!stop) {
            if (!responder.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::SocketAddress sender;
            const int n = responder.receiveFrom(buffer, sizeof buffer, sender);
            if (std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)) == probe)
                responder.sendTo(replyBytes.data(), static_cast<int>(replyBytes.size()), sender);
        }
    });

    auto reply = probeDiscovery(responder.address().port(), probe, 2000);
    // A probe one byte short and one byte long each go unanswered, so probeDiscovery gives an
    // empty result after its shorter wait.
    EXPECT_FALSE(probeDiscovery(responder.address().port(), probe.substr(0, 29), 200));
    EXPECT_FALSE(probeDiscovery(responder.address().port(), probe + "A", 200));
    // The thread is stopped and joined before the ASSERT below, because a failing ASSERT returns
    // from the test and destroying a still joinable std::thread ends the program.
    stop = true;
    thread.join();

    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, "Desk");
    EXPECT_EQ(reply->tcpPort, "9512");
    EXPECT_TRUE(reply->password);
    EXPECT_EQ(reply->mac, "00-11-22-33-44-55");
    EXPECT_EQ(reply->udpPort, "9513");
    EXPECT_FALSE(reply->users);
    EXPECT_EQ(reply->wan, "203.0.113.7");
}

TEST(UdpTestClient, MalformedDiscoveryRepliesAreRefused)
{
    std::string wrongSignature = replyBytes;
    // Flips the lowest bit of byte 5, which lies in the signature, and leaves the rest of the
    // reply intact.
    wrongSignature[5] ^= 0x01;
    const std::string cases[] = {
        wrongSignature,
        replyBytes.substr(0, 20),                        // cut inside the signature
        replyBytes.substr(0, 33),                        // name without its zero
        replyBytes.substr(0, 30 + 5 + 5),                // password flag missing
        replyBytes.substr(0, replyBytes.size() - 1),     // wan without its zero
    };
    for (const std::string& c : cases)
        EXPECT_THROW(parseDiscoveryReply(c), Poco::DataFormatException) << c.size() << " bytes";
    // The untouched reply still parses, so each refusal above comes from its own defect.
    EXPECT_EQ(parseDiscoveryReply(replyBytes).wan, "203.0.113.7");
}
