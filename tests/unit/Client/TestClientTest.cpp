// The test client against a scripted framed peer: framing both ways, the three body markers,
// the authentication proofs and the key switch, and request's handling of unrelated packets.

#include "ScriptedServer.h"

#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"
#include "support/TestClient.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/SHA2Engine.h>

#include <gtest/gtest.h>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// The session id that handshakeAnswer hands out; the marker 2 checks compare against it.
const ConnectionId connectionId("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The connection id is optional output, and it is null for bodies that carry none. The encrypted
// flag is not returned.
Packet decodeAt(PacketKeys& keys, const std::string& body, ConnectionId* id = nullptr)
{
    DecodedPacket d = decodePacket(keys, body.data(), body.size());
    if (id)
        *id = d.id;
    return d.envelope.packet;
}

Packet hashRequest()
{
    Packet p;
    p.action.set(toByte(ActionCode::CombinedHash));
    p.source.set("TestPhone");
    return p;
}

Packet handshakeAnswer()
{
    Packet p = answerTo(toByte(ActionCode::Handshake));
    p.version.set(1);
    // The server nonce travels in the password field, and the client must report it as
    // serverNonce.
    p.password.set("srv-nonce");
    p.session.set(connectionId.toString());
    p.security.set(toByte(SecurityCode::PasswordRequired));
    return p;
}

// Hashes with Poco directly, so the proof check does not rely on the client's passwordProof.
std::string independentSha256Hex(const std::string& text)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

} // namespace

TEST(TestClientFraming, FramesAreReassembledHoweverTheyArriveAndOutgoingFramesCarryTheirLength)
{
    Packet first = answerTo(toByte(ActionCode::CombinedHash));
    first.hash.set(1234);
    Packet second;
    second.keepAlive.set(true);
    const std::string a = serverFrame(first);
    const std::string b = serverFrame(second);

    // Each case cuts the same two frames at a different place; the first, for example, splits the
    // 4-byte length header 2 plus 2.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
    } cases[] = {
        {"two frames in one write", {a + b}},
        {"length cut after two bytes", {a.substr(0, 2), a.substr(2) + b}},
        {"length one byte at a time", {a.substr(0, 1), a.substr(1, 1), a.substr(2, 1), a.substr(3, 1), a.substr(4) + b}},
        {"body cut, next frame's start joined to the tail",
         {a.substr(0, a.size() / 2), a.substr(a.size() / 2) + b.substr(0, 3), b.substr(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script ignores the request and writes the chunks, each after a pause, so they reach
        // the client as separate reads.
        ScriptedServer server([&](const std::string&) { return c.chunks; });
        TestClient client(server.port());
        client.sendPacket(hashRequest());

        auto r1 = client.receive(2000);
        ASSERT_TRUE(r1);
        EXPECT_TRUE(r1->packet == first);
        EXPECT_FALSE(r1->encrypted);
        auto r2 = client.receive(2000);
        ASSERT_TRUE(r2);
        EXPECT_TRUE(r2->packet == second);
        // A quiet 50 ms shows that no extra frame was made from leftover bytes.
        EXPECT_FALSE(client.receive(50));

        const auto frames = server.frames();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_FALSE(frames[0].empty());
        // An unencrypted body starts with marker byte 0.
        EXPECT_EQ(frames[0][0], '\0');
        ServerKeys keys;
        EXPECT_TRUE(decodeAt(keys, frames[0]) == hashRequest());
    }
}

TEST(TestClientFraming, EmptyAndNegativeLengthFramesFromThePeer)
{
    const std::string empty("\0\0\0\0", 4);
    // Read as a signed 32-bit length this is -2, which must throw, while the zero length before it
    // is a valid empty body.
    const std::string negative("\xff\xff\xff\xfe", 4);
    ScriptedServer server([&](const std::string&) { return std::vector<std::string>{empty + negative}; });
    TestClient client(server.port());
    client.sendPacket(hashRequest());
    auto body = client.receiveFrame(2000);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "");
    EXPECT_THROW(client.receiveFrame(2000), Poco::DataFormatException);
}

TEST(TestClientMarkers, EncryptedBodiesDecodeUnderTheRightKeyOnBothSides)
{
    int count = 0;
    // count follows the frames received: 0 is the handshake, 1 the marker 1 send that gets no
    // answer, and 2 the request.
    ScriptedServer server([&](const std::string&) -> std::vector<std::string> {
        switch (count++) {
        case 0:
            return {serverFrame(handshakeAnswer())};
        case 2: {
            // The server encrypts under the connection's key (marker 1), then one body under another key.
            Packet answer = answerTo(toByte(ActionCode::CombinedHash));
            answer.hash.set(-7);
            Packet stray = answerTo(toByte(ActionCode::State));
            // Both frames go in one write: the first decodes under the connection's key, while the
            // second, under another key, must fail when received.
            return {serverFrame(answer, "bob:pw", true) + serverFrame(stray, "someone else", true)};
        }
        default:
            return {};
        }
    });
    TestClient client(server.port());
    client.handshake();
    EXPECT_EQ(client.sessionId(), connectionId);
    EXPECT_EQ(client.serverNonce(), "srv-nonce");

    client.setKey("bob:pw");
    // The marker 1 send expects no answer; the request that follows goes out with marker 2.
    client.sendPacket(hashRequest(), 1);
    auto answer = client.request(hashRequest(), 2, 2000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->hash.get(), -7);
    EXPECT_THROW(client.receive(2000), Poco::DataFormatException);

    const auto frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);

    // Marker 1: read under the server's shared password.
    const std::string& shared = frames[1];
    ASSERT_EQ(shared[0], '\x01');
    // After the marker byte the body is whole 16-byte blocks.
    EXPECT_EQ((shared.size() - 1) % 16, 0u);
    ServerKeys keys;
    keys.shared = "bob:pw";
    ConnectionId id;
    EXPECT_TRUE(decodeAt(keys, shared, &id) == hashRequest());
    // A marker 1 body carries no connection id.
    EXPECT_TRUE(id.isNull());
    keys.shared = "bob:other";
    // The same body under a different shared password must fail to decode.
    EXPECT_THROW(decodeAt(keys, shared), Poco::DataFormatException);

    // Marker 2: the connection id in clear, then the body under that connection's key.
    const std::string& byId = frames[2];
    ASSERT_EQ(byId[0], '\x02');
    char raw[16];
    connectionId.copyTo(raw);
    EXPECT_EQ(byId.substr(1, 16), std::string(raw, 16));
    // Same packet and same key, so marker 2's body after its 17-byte header is as long as marker
    // 1's after its single byte, for example 1 + 16 + 48 against 1 + 48.
    EXPECT_EQ(byId.size() - 17, shared.size() - 1);
    // connections is still empty here, so getCryptoKeyForConnection returns an empty key.
    EXPECT_THROW(decodeAt(keys, byId), Poco::DataFormatException);   // unknown connection: empty key
    keys.connections[connectionId] = "bob:pw";
    EXPECT_TRUE(decodeAt(keys, byId, &id) == hashRequest());
    EXPECT_EQ(id, connectionId);
}

TEST(TestClientAuthentication, ProofsKnownAnswers)
{
    // Fixed expected digests for three input sets, including an empty user and an empty client
    // nonce.
    EXPECT_EQ(passwordProof("a", "b", "", "c"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    EXPECT_EQ(passwordProof("nonceS", "pw", "bob", "nonceC"), "c0bcfecfd810c7423c0bd0fa48e350c0819ba1443077a56a34524cc02684451f");
    EXPECT_EQ(passwordProof("nonceS", "secret", "", ""), "70d846038f61eb03f918bdb92d15c98054f70482298df2003b6e4b2f55195ede");
}

TEST(TestClientAuthentication, ProofCapabilitiesAndKeySwitchPerMode)
{
    struct Case {
        const char* name;
        std::string user, password;
        bool clientNonce;
        bool capabilities;
        uint8_t marker;
        SecurityCode answer;
        std::string keyAfter;   // what later answers are encrypted under ("" : plain)
    } cases[] = {
        {"shared password, encrypted", "", "secret", true, true, 1, SecurityCode::Encrypted, "secret"},
        {"user, encrypted", "bob", "pw", true, true, 2, SecurityCode::Encrypted, "bob:pw"},
        {"no client nonce, no encryption", "", "secret", false, true, 0, SecurityCode::Open, ""},
        {"refused, old client without capabilities", "bob", "wrong", true, false, 0, SecurityCode::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int count = 0;
        // The authentication answer is already encrypted under keyAfter, so the client has to
        // decode it with the new key; every later request is answered with hash 77 under the same
        // key.
        ScriptedServer server([&](const std::string&) -> std::vector<std::string> {
            const bool encrypted = !c.keyAfter.empty();
            switch (count++) {
            case 0:
                return {serverFrame(handshakeAnswer())};
            case 1: {
                Packet answer = answerTo(toByte(ActionCode::Authentication));
                answer.security.set(toByte(c.answer));
                return {serverFrame(answer, c.keyAfter, encrypted)};
            }
            default: {
                Packet answer = answerTo(toByte(ActionCode::CombinedHash));
                answer.hash.set(77);
                return {serverFrame(answer, c.keyAfter, encrypted)};
            }
            }
        });
        TestClient client(server.port());
        // With clientNonce false the hello carries no password field.
        client.handshake("Phone", c.clientNonce);
        auto auth = client.authenticate(c.password, c.user, c.capabilities, c.marker, 2000);
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->security.get(), toByte(c.answer));
        // The key after authenticating is the password alone in shared mode, "user:password" in
        // user mode, and empty when the answer is Open or Failed.
        EXPECT_EQ(client.key(), c.keyAfter);
        auto hash = client.request(hashRequest(), 0, 2000);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hash->hash.get(), 77);

        const auto frames = server.frames();
        ASSERT_EQ(frames.size(), 3u);
        // One key set decodes all three frames: marker 1 under the password being proved, and
        // marker 2 under the empty key the connection had before authenticating.
        ServerKeys keys;
        keys.shared = c.password;              // marker 1: the shared password being proved
        keys.connections[connectionId] = "";   // marker 2: the key before authenticating
        const Packet hello = decodeAt(keys, frames[0]);
        // The client's hello always reports version 10 and the android platform.
        EXPECT_EQ(hello.version.get(), 10);
        EXPECT_EQ(hello.platform.get(), "android");
        EXPECT_EQ(hello.source.get(), "Phone");
        EXPECT_EQ(hello.password.has(), c.clientNonce);
        EXPECT_EQ(client.clientNonce(), hello.password.get());

        ASSERT_EQ(static_cast<uint8_t>(frames[1][0]), c.marker);
        const Packet proof = decodeAt(keys, frames[1]);
        EXPECT_EQ(proof.action.get(), toByte(ActionCode::Authentication));
        EXPECT_EQ(proof.source.get(), "Phone");
        // For bob and pw the secret is "bob:pw", and the proof is the SHA-256 hex of "srv-nonce",
        // then the secret, then the client nonce.
        const std::string secret = c.user.empty() ? c.password : c.user + ":" + c.password;
        EXPECT_EQ(proof.password.get(), independentSha256Hex("srv-nonce" + secret + hello.password.get()));
        EXPECT_EQ(proof.capabilities.has(), c.capabilities);
        if (c.capabilities) {
            const Capabilities& caps = proof.capabilities.get();
            // All five capability entries must be present when capabilities are sent.
            EXPECT_TRUE(caps.actions.has() && caps.sync.has() && caps.grid.has() && caps.fast.has() && caps.loading.has());
        }
    }
}

TEST(TestClientRequest, SkipsKeepAlivesAndPushesAndKeepsThemForReceive)
{
    Packet keepAlive;
    keepAlive.keepAlive.set(true);
    Packet push = answerTo(toByte(ActionCode::State));
    push.id.set("remote.one");
    Packet answer = answerTo(toByte(ActionCode::CombinedHash));
    answer.hash.set(5);

    ScriptedServer server([&](const std::string& body) -> std::vector<std::string> {
        ServerKeys keys;
        const Packet p = decodeAt(keys, body);
        if (p.action.get() == toByte(ActionCode::CombinedHash))
            return {serverFrame(keepAlive) + serverFrame(push), serverFrame(answer)};
        if (p.action.get() == toByte(ActionCode::FullSync))
            return {serverFrame(answerTo(toByte(ActionCode::FullSync)))};
        return {};   // remote list: never answered
    });
    TestClient client(server.port());

    auto got = client.request(hashRequest(), 0, 2000);
    ASSERT_TRUE(got);
    // request returns only the matching answer; the two packets that came before it stay queued,
    // in order, for receive.
    EXPECT_TRUE(*got == answer);
    auto first = client.receive(500);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->packet == keepAlive);
    auto second = client.receive(500);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->packet == push);
    EXPECT_FALSE(client.receive(50));

    Packet list;
    list.action.set(toByte(ActionCode::RemoteList));
    // With no answer, request gives up after 200 ms and returns empty.
    EXPECT_FALSE(client.request(list, 0, 200));

    // The server closes right after answering the sync, so the answer still arrives before the
    // close is seen.
    server.closeAfterNextAnswer();
    Packet sync;
    sync.action.set(toByte(ActionCode::FullSync));
    EXPECT_TRUE(client.request(sync, 0, 2000));
    EXPECT_TRUE(client.waitClosed(2000));
    EXPECT_TRUE(client.peerClosed());
    // After the peer closes, nothing more is received.
    EXPECT_FALSE(client.receive(50));
}
