// The client protocol over real loopback TCP and UDP against the Manager, the connections and the
// transports running in this process (hand-driven clock, registry filled by the test).

#include "Interface/DiscoveryInterface.h"
#include "Interface/FrameWriter.h"
#include "Interface/TCPInterface.h"
#include "Interface/UDPInterface.h"
#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"
#include "Remotes/RemoteRegistry.h"
#include "Server/Connection.h"
#include "Server/Manager.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"
#include "support/UdpTestClient.h"

#include <Poco/Delegate.h>
#include <Poco/Thread.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

Packet req(ActionCode code) {
    Packet p;
    p.action.set(toByte(code));
    p.source.set("TestPhone");
    return p;
}

// Polls the condition every 10 ms until it holds or timeoutMs has been spent, then checks once
// more, so a condition that turns true during the last sleep still counts. With the default 5000
// that is up to 500 polls plus the final one; a timeout of zero or less skips the loop and checks
// just once.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (condition()) return true;
        Poco::Thread::sleep(10);
    }
    return condition();
}

// Builds the security settings as JSON text. For example, mode("users", true) gives
// {"security":{"mode":"users","password":"s3cret","encryption":true,"users":[...]}}. Both users
// are always present: admin with an empty password and bob with "b0b". The empty admin password is
// what the "anonymous falls back to users" case authenticates with.
std::string mode(const char* m, bool encryption, const char* password = "s3cret") {
    return std::string(R"({"security":{"mode":")") + m + R"(","password":")" + password + R"(","encryption":)" +
           (encryption ? "true" : "false") + R"(,"users":[{"username":"admin","password":""},{"username":"bob","password":"b0b"}]}})";
}

// A packet for one peer whose Id carries the text padded to the given size.
Envelope padded(const std::string& text, std::size_t size) {
    Envelope e;
    // A size at or below the text's length adds no padding. So padded("for the other", 0) is
    // exactly that text, which the stall test compares for equality. padded("stalled", 1 << 20) is
    // a 1,048,576-character Id.
    e.packet.id.set(text + std::string(size > text.size() ? size - text.size() : 0, '.'));
    return e;
}

} // namespace

// The mode is expected to match regardless of case ("Users" gives UserPasswordRequired), and an
// unknown mode ("bogus") is expected to answer as Open.
TEST(Connection, HandshakeAnswersPerSecurityMode) {
    struct Case {
        const char* mode;
        SecurityCode security;
    } cases[] = {{"none", SecurityCode::Open}, {"anonymous", SecurityCode::PasswordRequired},
                 {"Users", SecurityCode::UserPasswordRequired}, {"bogus", SecurityCode::Open}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh server per case keeps one mode's settings and connections from reaching the
        // next.
        RunningServer s(mode(c.mode, false));
        TestClient client(s.tcpPort);
        Packet a = client.handshake("Pixel");
        EXPECT_EQ(a.action.get(), 0);
        EXPECT_EQ(a.response.get(), 0);
        EXPECT_EQ(a.version.get(), 1);
        EXPECT_EQ(a.security.get(), toByte(c.security));
        EXPECT_EQ(a.platform.get(), "linux");
        EXPECT_EQ(a.password.get().size(), 36u);   // the server nonce
        EXPECT_EQ(a.capabilities.get(), Capabilities::serverDefaults());
        // The answer's destination is expected to echo the name given to the handshake.
        EXPECT_EQ(a.destination.get(), "Pixel");
        EXPECT_FALSE(a.source.get().empty());
        // The answer's session is expected to parse as a UUID that names a live connection in the
        // Manager.
        EXPECT_TRUE(s.server->manager().hasConnection(Poco::UUID(a.session.get())));
    }
}

// A refused handshake is answered with a version field that is present but 0, no security field
// and still a fresh nonce. The same client goes on to send more, which shows the connection is
// kept.
TEST(Connection, HandshakeWithWrongOrMissingVersionIsRefusedButTheConnectionStays) {
    RunningServer s;
    LogCapture log("Connection");
    TestClient client(s.tcpPort);
    // An empty optional leaves the Version field unset, which covers the "missing" half of the
    // test.
    for (std::optional<int> version : {std::optional<int>(9), std::optional<int>()}) {
        Packet p = req(ActionCode::Handshake);
        if (version) p.version.set(*version);
        auto a = client.request(p);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->version.get(), 0);
        EXPECT_TRUE(a->version.has());
        EXPECT_FALSE(a->security.has());
        EXPECT_EQ(a->password.get().size(), 36u);
    }
    EXPECT_TRUE(log.contains("invalid handshake version (9)"));
    EXPECT_TRUE(log.contains("no handshake version received"));
    // A packet with Request but without Action is a handshake too.
    Packet r;
    r.request.set(1);
    r.version.set(10);
    r.source.set("TestPhone");
    client.sendPacket(r);
    auto a = client.receive();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->packet.response.get(), 0);
    EXPECT_EQ(a->packet.version.get(), 1);
}

TEST(Connection, RequestsBeforeAuthenticationGetNoAnswer) {
    RunningServer s(mode("anonymous", false));
    LogCapture log("Connection");
    TestClient client(s.tcpPort);
    client.handshake();
    // The short 300 ms wait is only there to confirm silence. The request is logged as unexpected
    // and then ignored, not answered with an error.
    EXPECT_FALSE(client.request(req(ActionCode::RemoteList), 0, 300));
    EXPECT_TRUE(log.contains("TestPhone: unexpected request (0)"));
    EXPECT_TRUE(log.contains("Exception: Unexpected connection request"));
    // The same connection is served once it authenticates, so the unanswered request did not close
    // it.
    ASSERT_TRUE(client.authenticate("s3cret"));
    EXPECT_TRUE(client.request(req(ActionCode::RemoteList)));
}

// Each case expects its own answer. "none" answers Open even with a wrong proof and encryption on.
// The shared password gives Encrypted only when encryption is enabled. A wrong or missing proof
// gives Failed, but the client still gets an answer.
TEST(Connection, AuthenticationInEachModeWithAndWithoutEncryption) {
    struct Case {
        const char* name;
        std::string settings;
        std::string password, user;
        bool withPassword;
        SecurityCode expected;
        const char* logLine;
    } cases[] = {
        {"none ignores the proof", mode("none", true), "wrong", "", true, SecurityCode::Open, "ignoring authentication"},
        {"shared password", mode("anonymous", false), "s3cret", "", true, SecurityCode::Open, "authenticated without encryption"},
        {"shared password, encryption", mode("anonymous", true), "s3cret", "", true, SecurityCode::Encrypted, "authenticated with encryption"},
        {"wrong password", mode("anonymous", false), "nope", "", true, SecurityCode::Failed, "authentication failed"},
        {"no password", mode("anonymous", false), "", "", false, SecurityCode::Failed, "authentication failed"},
        {"anonymous falls back to users", mode("anonymous", false), "", "admin", true, SecurityCode::Open, "authenticated without encryption"},
        {"user", mode("users", true), "b0b", "bob", true, SecurityCode::Encrypted, "TestPhone (bob): authenticated with encryption"},
        {"users never take the shared password", mode("users", false), "s3cret", "", true, SecurityCode::Failed, "authentication failed"},
        {"user with wrong password", mode("users", false), "b0", "bob", true, SecurityCode::Failed, "authentication failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer s(c.settings);
        LogCapture log("Connection");
        TestClient client(s.tcpPort);
        client.handshake();
        std::optional<Packet> a;
        // The no-password case sends an Authentication packet with no Password field at all, which
        // differs from an empty proof.
        if (c.withPassword) {
            a = client.authenticate(c.password, c.user);
        } else {
            Packet p = req(ActionCode::Authentication);
            p.capabilities.set(clientCapabilities());
            a = client.request(p);
        }
        ASSERT_TRUE(a);
        EXPECT_EQ(a->security.get(), toByte(c.expected));
        // Every case, failed ones included, gets an answer whose response is 1, the same way a
        // handshake answer carries 0.
        EXPECT_EQ(a->response.get(), 1);
        EXPECT_TRUE(log.contains(c.logLine));
        auto connection = s.server->manager().connection(client.sessionId());
        ASSERT_TRUE(connection);
        const bool ok = c.expected != SecurityCode::Failed;
        EXPECT_EQ(connection->authenticated(), ok);
        EXPECT_EQ(connection->encrypted(), c.expected == SecurityCode::Encrypted);
        // Authenticated clients are served, encrypted ones in both directions.
        auto list = client.request(req(ActionCode::CombinedHash), 0, ok ? 5000 : 300);
        EXPECT_EQ(list.has_value(), ok);
    }
}

TEST(Connection, TheAnswerThatTurnsEncryptionOnIsAlreadyEncrypted) {
    RunningServer s(mode("anonymous", true));
    TestClient client(s.tcpPort);
    client.handshake();
    Packet p = req(ActionCode::Authentication);
    // The proof combines the server nonce from the handshake, the shared password, an empty user
    // and the client's own nonce.
    p.password.set(passwordProof(client.serverNonce(), "s3cret", "", client.clientNonce()));
    p.capabilities.set(clientCapabilities());
    client.sendPacket(p);
    auto body = client.receiveFrame();
    ASSERT_TRUE(body);
    ASSERT_FALSE(body->empty());
    // The server switches to encryption before it sends this answer, so the client must already
    // expect ciphertext here.
    EXPECT_EQ((*body)[0], 1);                        // marker 1
    // After the one marker byte the body is whole 16-byte blocks; for example, a 49-byte body is
    // the marker plus three blocks.
    EXPECT_EQ((body->size() - 1) % 16, 0u);
    Envelope e = decodeServerBody(*body, "s3cret");
    EXPECT_EQ(e.packet.security.get(), toByte(SecurityCode::Encrypted));
    // Decrypting under any other password must fail, which shows the shared password is the key.
    EXPECT_THROW(decodeServerBody(*body, "other"), Poco::Exception);
}

TEST(Connection, MarkersOneAndTwoAreUnderstoodByTheirKeys) {
    RunningServer s(mode("users", true));
    // Marker 1 uses the shared password whatever the connection, even before authenticating.
    s.config.set("security.password", "shared");
    TestClient client(s.tcpPort);
    client.setKey("shared");
    Packet h = req(ActionCode::Handshake);
    h.version.set(10);
    // A handshake sent under marker 1 before any authentication is still read. The answer comes
    // back unencrypted, because the connection itself has not turned encryption on.
    client.sendPacket(h, 1);
    auto a = client.receive();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->packet.version.get(), 1);
    EXPECT_FALSE(a->encrypted);   // the connection does not encrypt until it authenticated

    TestClient bob(s.tcpPort);
    bob.handshake();
    ASSERT_EQ(bob.authenticate("b0b", "bob")->security.get(), toByte(SecurityCode::Encrypted));
    // A user's key is the user name and password joined by a colon.
    EXPECT_EQ(bob.key(), "bob:b0b");
    // A user's key is found through the connection id: marker 2.
    auto hash = bob.request(req(ActionCode::CombinedHash), 2);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->hash.has());
    // Marker 1 with the user's key decrypts under the shared password: unreadable, peer dropped.
    bob.sendPacket(req(ActionCode::CombinedHash), 1);
    EXPECT_TRUE(bob.waitClosed(5000));
    // The other client is untouched.
    auto again = client.request(req(ActionCode::Handshake));
    EXPECT_TRUE(again);
}

TEST(Connection, ServedWithoutCapabilitiesInCompatibilityMode) {
    RunningServer s(mode("anonymous", false));
    LogCapture alerts("Alerts");
    LogCapture log("Connection");
    TestClient client(s.tcpPort);
    client.handshake();
    // The third argument false authenticates without client capabilities. The server is still
    // expected to answer Open, and it raises the compatibility alert.
    auto a = client.authenticate("s3cret", "", false);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->security.get(), toByte(SecurityCode::Open));
    EXPECT_TRUE(alerts.contains("Compatibility mode is active."));
    EXPECT_TRUE(log.contains("TestPhone: compatibility mode"));
}

TEST(Connection, SecondHandshakeKeepsAuthenticationAndKey) {
    RunningServer s(mode("anonymous", true));
    TestClient client(s.tcpPort);
    client.handshake();
    ASSERT_TRUE(client.authenticate("s3cret"));
    const std::string nonce = client.serverNonce();
    // A second handshake on an authenticated connection issues a new nonce but keeps the
    // authentication and the key.
    client.handshake();
    EXPECT_NE(client.serverNonce(), nonce);
    auto connection = s.server->manager().connection(client.sessionId());
    EXPECT_TRUE(connection->authenticated());
    EXPECT_EQ(connection->cryptoKey(), "s3cret");
    EXPECT_TRUE(client.request(req(ActionCode::CombinedHash)));
}

// Fills the registry with two enabled remotes and one disabled one. It then connects a client that
// authenticates with an empty proof on the default server, so each test starts already served.
struct SyncFixture : ::testing::Test {
    RunningServer s;
    std::unique_ptr<TestClient> client;
    void SetUp() override {
        s.server->registry().put(makeRemote("Quenlor.Media", "Media"));
        s.server->registry().put(makeRemote("Quenlor.Basic", "Basic"));
        s.server->registry().put(makeRemote("Quenlor.Off", "Off", false));
        client = std::make_unique<TestClient>(s.tcpPort);
        client->handshake();
        ASSERT_TRUE(client->authenticate(""));
    }
};

// The disabled remote is left out of the list. "Basic" is listed first although it was added
// second, so the order is not insertion order.
TEST_F(SyncFixture, RemoteListIsSentOnlyWhenTheClientsHashDiffers) {
    auto a = client->request(req(ActionCode::RemoteList));
    ASSERT_TRUE(a && a->remotes.has());
    const auto& list = a->remotes.get();
    ASSERT_EQ(list.remotes.get().size(), 2u);   // the disabled remote is not listed
    EXPECT_EQ(list.remotes.get()[0].name.get(), "Basic");
    EXPECT_EQ(list.hash.get(), s.server->registry().remoteList().hash.get());

    // Sending back the hash the server just gave means the client is up to date. The answer then
    // carries action 2 and no list.
    Packet same = req(ActionCode::RemoteList);
    same.remotes.mutate().hash.set(list.hash.get());
    auto b = client->request(same);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->action.get(), 2);
    EXPECT_FALSE(b->remotes.has());
}

TEST_F(SyncFixture, OneLayoutFullSyncHashAndCapabilities) {
    Packet one = req(ActionCode::OneLayout);
    one.id.set("Quenlor.Media");
    auto layout = client->request(one);
    ASSERT_TRUE(layout && layout->layout.has());
    const int32_t h = layout->layout.get().hash.get();
    EXPECT_EQ(h, s.server->registry().layoutHash("Quenlor.Media"));
    EXPECT_EQ(layout->id.get(), "Quenlor.Media");

    // Echoing the layout's own hash means the answer comes back without a layout.
    one.layout.mutate().hash.set(h);
    auto current = client->request(one);
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->layout.has());

    // Unknown or disabled remotes and a missing ID: no answer, the connection stays.
    for (const char* id : {"Quenlor.Nope", "Quenlor.Off", ""}) {
        Packet bad = req(ActionCode::OneLayout);
        // For the empty entry the Id field is left unset, not set to an empty string.
        if (*id) bad.id.set(id);
        EXPECT_FALSE(client->request(bad, 0, 300)) << id;
    }

    // A full sync with no client hashes returns the combined hash, the remote list and both
    // enabled layouts.
    auto full = client->request(req(ActionCode::FullSync));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->hash.get(), s.server->registry().hash());
    EXPECT_TRUE(full->remotes.has());
    ASSERT_EQ(full->layouts.get().size(), 2u);

    // The client reports the current list hash and Media's current layout hash. The answer then
    // leaves out the list and carries only the Basic layout it lacks.
    Packet known = req(ActionCode::FullSync);
    known.remotes.mutate().hash.set(full->remotes.get().hash.get());
    Layout media;
    media.id.set("Quenlor.Media");
    media.hash.set(h);
    known.layouts.set({media});
    auto partial = client->request(known);
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->remotes.has());
    ASSERT_TRUE(partial->layouts.has());
    ASSERT_EQ(partial->layouts.get().size(), 1u);
    EXPECT_EQ(partial->layouts.get()[0].id.get(), "Quenlor.Basic");

    auto hash = client->request(req(ActionCode::CombinedHash));
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->hash.get(), s.server->registry().hash());

    // A capability update is expected to be echoed with the fast flag the client set.
    Packet fast = req(ActionCode::CapabilityUpdate);
    fast.capabilities.mutate().fast.set(true);
    auto caps = client->request(fast);
    ASSERT_TRUE(caps);
    EXPECT_TRUE(caps->capabilities.get().fast.get());
}

// Two Load requests from source TestPhone and one from Tablet are sent without waiting. Only two
// sessions are expected, one per source, so the repeated TestPhone request does not start a second
// one.
TEST_F(SyncFixture, SessionRequestsStartOneSessionPerSource) {
    Packet load = req(ActionCode::Load);
    load.id.set("Quenlor.Media");
    client->sendPacket(load);
    Packet other = load;
    other.source.set("Tablet");
    client->sendPacket(other);
    client->sendPacket(load);
    auto connection = s.server->manager().connection(client->sessionId());
    // Sessions start asynchronously, so the count is polled through the connection's status
    // instead of being read once.
    EXPECT_TRUE(eventually([&] {
        Json::Value status;
        connection->status(status);
        return status["sessions"].asInt() == 2;
    }));
}

TEST(Transport, SplitJoinedNegativeAndOversizedFrames) {
    RunningServer s;
    LogCapture log("TCPClient");
    TestClient client(s.tcpPort);
    client.handshake();
    ASSERT_TRUE(client.authenticate(""));
    Packet p = req(ActionCode::CombinedHash);
    // The frame is a 4-byte big-endian length followed by an unencrypted marker-0 body.
    // "\x00\x00\x00\x40" below announces 64 bytes.
    const std::string frame = frameBody(encodeClientBody(p, 0, ""));

    // Two frames in one write must come out as two packets and two answers.
    client.sendRaw(frame + frame);   // two frames in one write
    ASSERT_TRUE(client.receive());
    ASSERT_TRUE(client.receive());

    for (char byte : frame) {        // one frame, one byte at a time
        client.sendRaw(std::string(1, byte));
        Poco::Thread::sleep(1);
    }
    ASSERT_TRUE(client.receive());

    // A negative length drops what is buffered; the stream goes on.
    client.sendRaw(std::string("\xff\xff\xff\xfe", 4) + frame.substr(0, 7));
    Poco::Thread::sleep(200);   // the next frame must not arrive in the same read
    client.sendRaw(frame);
    ASSERT_TRUE(client.receive());

    // A zero-length frame is an empty body: a packet with no fields, not answered.
    client.sendFrame("");
    EXPECT_FALSE(client.receive(300));

    // An announced length that waits keeps the connection open.
    TestClient waiting(s.tcpPort);
    // The header announces 64 bytes but only 3 follow. The server keeps waiting for the rest and
    // does not close the connection.
    waiting.sendRaw(std::string("\x00\x00\x00\x40", 4) + "abc");
    EXPECT_FALSE(waiting.waitClosed(300));

    // An announced length above the cap drops only that peer.
    TestClient big(s.tcpPort);
    // 0x10000001 announces 268,435,457 bytes, above the cap, so this peer is closed before any
    // body is read.
    big.sendRaw(std::string("\x10\x00\x00\x01", 4));
    EXPECT_TRUE(big.waitClosed(5000));
    EXPECT_TRUE(log.contains("frame longer than"));
    EXPECT_TRUE(client.request(p));
}

TEST(Transport, UndecodablePayloadDropsOnlyThatPeer) {
    RunningServer s;
    TestClient good(s.tcpPort);
    good.handshake();
    ASSERT_TRUE(good.authenticate(""));
    // The first byte of each body is its marker: 7, 2 and 1 here. None of these bodies decodes, so
    // each of these peers is closed and its connection removed.
    for (const std::string& body : {std::string("\x07garbage", 8), std::string("\x02short", 6), std::string("\x01\x00\x01", 3)}) {
        TestClient bad(s.tcpPort);
        bad.handshake();
        bad.sendFrame(body);
        EXPECT_TRUE(bad.waitClosed(5000));
        EXPECT_TRUE(eventually([&] { return !s.server->manager().hasConnection(bad.sessionId()); }));
    }
    EXPECT_TRUE(good.request(req(ActionCode::CombinedHash)));
    // Only the good client's connection remains after all three bad peers are gone.
    EXPECT_EQ(s.server->manager().numConnections(), 1);
}

TEST(Transport, KeepAliveAndDeadClientsOnTheTestClock) {
    RunningServer s;
    TestClient quiet(s.tcpPort);
    quiet.handshake();
    TestClient chatty(s.tcpPort);
    chatty.handshake();
    Manager& m = s.server->manager();

    // 61 s of silence on the test clock makes the next timer tick send each client a keep-alive
    // packet that has no action.
    s.clock->advanceSeconds(61);
    m.onTimer();
    for (TestClient* c : {&quiet, &chatty}) {
        auto k = c->receive();
        ASSERT_TRUE(k);
        EXPECT_TRUE(k->packet.keepAlive.get());
        EXPECT_FALSE(k->packet.action.has());
    }
    // Ordinary traffic does not move the keep-alive time; anything received moves the dead time.
    for (int second = 61; second <= 130; second += 10) {
        Packet ka;
        ka.keepAlive.set(true);
        chatty.sendPacket(ka);
        // The pause lets the server read chatty's keep-alive before the clock jumps, so its
        // receive time is stamped before the timer runs.
        Poco::Thread::sleep(20);
        s.clock->advanceSeconds(10);
        m.onTimer();
    }
    EXPECT_TRUE(quiet.waitClosed(5000));
    EXPECT_TRUE(eventually([&] { return m.numConnections() == 1; }));
    EXPECT_TRUE(m.hasConnection(chatty.sessionId()));
    EXPECT_FALSE(chatty.waitClosed(100));
}

TEST(Transport, APeerThatStopsReadingHoldsUpNobodyAndIsGivenUpAfterTheSendTimeout) {
    LogCapture log("TCPInterface"), clientLog("TCPClient");   // before the server's threads log
    RunningServer s;
    Manager& m = s.server->manager();
    TestClient stalled(s.tcpPort), flooded(s.tcpPort), other(s.tcpPort);
    for (TestClient* c : {&stalled, &flooded, &other}) c->handshake();
    // Pushes to a peer that reads nothing fill the system's buffers and then wait in its queue;
    // the pushing thread goes on at once and the other peer gets its packet.
    for (int i = 0; i < 8; ++i) m.tcp().send(stalled.sessionId(), padded("stalled", 1 << 20));
    m.tcp().send(other.sessionId(), padded("for the other", 0));
    auto got = other.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->packet.id.get(), "for the other");
    EXPECT_TRUE(m.hasConnection(stalled.sessionId()));

    // More than the queue may hold: that peer is shut down at once.
    for (int i = 0; i < 24; ++i) m.tcp().send(flooded.sessionId(), padded("flooded", 1 << 20));
    EXPECT_TRUE(eventually([&] { return !m.hasConnection(flooded.sessionId()); }));
    EXPECT_TRUE(clientLog.contains("wait for the peer"));
    EXPECT_TRUE(m.hasConnection(stalled.sessionId()));

    // A socket that took nothing for the send timeout gives the peer up. The system may still
    // find room for a few more bytes now and then, which counts as progress; it runs out.
    bool givenUp = false;
    // Each round moves the clock past the send timeout and then waits up to 2 s. Up to five rounds
    // allow for the socket still taking a few bytes now and then, which resets the timeout.
    for (int attempt = 0; attempt < 5 && !givenUp; ++attempt) {
        s.clock->advanceSeconds(FrameWriter::SEND_TIMEOUT_SECONDS + 1);
        givenUp = eventually([&] { return !m.hasConnection(stalled.sessionId()); }, 2000);
    }
    EXPECT_TRUE(givenUp);
    EXPECT_TRUE(log.contains("took nothing for 10 s"));
    EXPECT_TRUE(m.hasConnection(other.sessionId()));
    // The other client is still answered after both stalled peers are gone.
    EXPECT_TRUE(other.request(req(ActionCode::Handshake)));
}

TEST(Transport, PushesAndAnswersReachAPeerWholeAndInOrder) {
    RunningServer s;
    Manager& m = s.server->manager();
    TestClient c(s.tcpPort);
    c.handshake();
    ASSERT_TRUE(c.authenticate(""));
    // More than the sockets hold while the client does not read: most pushes wait in the queue,
    // with the front one half written.
    constexpr int PUSHES = 400, REQUESTS = 40;
    std::thread pusher([&] {
        // Written at once as far as the socket takes them, or left to the writer: both go in turn.
        for (int i = 0; i < PUSHES; ++i) {
            DeferredWrites deferred(i % 3 == 0);
            // Ids range from 20,000 to 68,853 characters (20000 + 997 × 49), so frame sizes vary
            // and frame edges fall at many offsets within socket writes.
            m.tcp().send(c.sessionId(), padded("push " + std::to_string(i) + " ", 20000 + 997 * (i % 50)));
        }
    });
    // Answers written by the reactor go behind whatever is queued, never into a frame half written.
    for (int i = 0; i < REQUESTS; ++i) c.sendPacket(req(ActionCode::CombinedHash));
    pusher.join();
    int nextPush = 0, answers = 0;
    // Reads until every push and every answer has arrived. Answers are told apart by their Hash
    // field, and pushes must arrive strictly in order.
    while (nextPush < PUSHES || answers < REQUESTS) {
        auto e = c.receive();
        ASSERT_TRUE(e) << "after " << nextPush << " pushes and " << answers << " answers";
        if (e->packet.hash.has()) {
            ++answers;
            continue;
        }
        // The trailing space makes the prefix exact, so "push 1 " does not match push 10.
        const std::string expected = "push " + std::to_string(nextPush) + " ";
        ASSERT_EQ(e->packet.id.get().compare(0, expected.size(), expected), 0) << e->packet.id.get().substr(0, 20);
        ++nextPush;
    }
}

TEST(Transport, StopClosesEveryPeerAndStartListensAgain) {
    RunningServer s;
    TestClient a(s.tcpPort), b(s.tcpPort);
    a.handshake();
    b.handshake();
    EXPECT_EQ(s.server->manager().numConnections(), 2);
    // Stopping closes every peer, empties the connection list and leaves TCP Stopped.
    s.stop();
    EXPECT_TRUE(a.waitClosed(5000));
    EXPECT_TRUE(b.waitClosed(5000));
    EXPECT_EQ(s.server->manager().numConnections(), 0);
    EXPECT_EQ(s.server->manager().tcp().state(), InterfaceState::Stopped);
    // Restarting listens again on the same port: a new client connects to s.tcpPort and its
    // handshake is answered.
    s.start();
    TestClient c(s.tcpPort);
    EXPECT_EQ(c.handshake().version.get(), 1);
}

TEST(Transport, DisabledAndBusyPortsShowInTheStatus) {
    RunningServer busy;
    // The second argument false creates the server without starting it, so the ports can be set
    // before start().
    RunningServer s(R"({"interfaces":{"tcp":{"enable":false}}})", false);
    // Pointing UDP and discovery at ports the first server holds makes them fail to start. TCP is
    // disabled, so it reports Disabled with no message.
    s.config.set("interfaces.udp.port", busy.udpPort);
    s.config.set("interfaces.ad.port", busy.discoveryPort);
    s.start();
    EXPECT_EQ(s.server->manager().tcp().state(), InterfaceState::Disabled);
    EXPECT_EQ(s.server->manager().tcp().message(), "");
    EXPECT_EQ(s.server->manager().udp().state(), InterfaceState::UnableToStart);
    EXPECT_FALSE(s.server->manager().udp().message().empty());
    Json::Value report;
    s.server->manager().status(report);
    EXPECT_EQ(report["interfaces"]["wifi"]["status"].asString(), "Disabled");   // TCP's own state while not started
    EXPECT_EQ(report["interfaces"]["ad"]["status"].asString(), "UnableToStart");
    EXPECT_EQ(report["firewall"]["available"].asBool(), false);

    Json::Value running;
    busy.server->manager().status(running);
    EXPECT_EQ(running["interfaces"]["wifi"]["status"].asString(), "Started");   // UDP's state while TCP runs
}

TEST(Manager, ConnectionsFromOneAddressAreDistinctAndListedInTheStatus) {
    RunningServer s;
    std::atomic<int> added{0}, removed{0};
    // Counts events from the Manager's added and removed events into an atomic counter, because
    // connections may be added and removed on other threads.
    struct Counter {
        std::atomic<int>* n;
        void count(const void*, const ConnectionId&) { ++*n; }
    } a{&added}, r{&removed};
    s.server->manager().added += Poco::delegate(&a, &Counter::count);
    s.server->manager().removed += Poco::delegate(&r, &Counter::count);
    {
        TestClient one(s.tcpPort), two(s.tcpPort);
        one.handshake();
        two.handshake();
        // Two clients from the same loopback address get distinct sessions.
        EXPECT_NE(one.sessionId(), two.sessionId());
        Json::Value report;
        s.server->manager().status(report);
        ASSERT_EQ(report["connections"].size(), 2u);
        for (const auto& c : report["connections"]) {
            EXPECT_EQ(c["destination"].asString(), "TestPhone");
            EXPECT_EQ(c["authenticated"].asBool(), false);
            EXPECT_EQ(c["started"].asString(), "0d 00:00:00");
            EXPECT_EQ(c["sessions"].asInt(), 0);
        }
    }
    // Leaving the scope closes both clients. Their removal is noticed asynchronously, so it is
    // polled.
    EXPECT_TRUE(eventually([&] { return removed == 2; }));
    EXPECT_EQ(added, 2);
    // Removing an unknown id still tells the listeners.
    s.server->manager().removeConnection(Poco::UUIDGenerator::defaultGenerator().createOne());
    // Checked with no polling, so the notice for an unknown id is expected by the time
    // removeConnection returns.
    EXPECT_EQ(removed, 3);
    // The delegates are detached because a and r are destroyed before s, whose Manager would
    // otherwise keep pointing at them.
    s.server->manager().added -= Poco::delegate(&a, &Counter::count);
    s.server->manager().removed -= Poco::delegate(&r, &Counter::count);
}

TEST(Udp, FramesReachTheirConnectionAndAnswersTravelOverTcp) {
    RunningServer s(mode("anonymous", true));
    TestClient client(s.tcpPort);
    client.handshake();
    ASSERT_TRUE(client.authenticate("s3cret"));
    UdpTestClient udp(s.udpPort);
    // The UDP sender is tied to the TCP client's connection, so that a marker-2 frame can name it.
    udp.useConnection(client);

    // Marker 2 carries the connection id.
    udp.sendFrames({req(ActionCode::CombinedHash)}, 2);
    // The answer to a UDP request arrives on the TCP connection and is encrypted, because that
    // connection authenticated with encryption.
    auto a = client.receive();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->packet.response.get(), toByte(ActionCode::CombinedHash));
    EXPECT_TRUE(a->encrypted);

    // Session names the connection of a plain packet; two frames in one datagram, then one frame
    // split across two datagrams.
    Packet withSession = req(ActionCode::CombinedHash);
    withSession.session.set(client.sessionId().toString());
    // Marker 0 frames are not encrypted, so the Session field names their connection. Each of the
    // two frames packed in one datagram gets its own answer.
    udp.sendFrames({withSession, withSession}, 0);
    ASSERT_TRUE(client.receive());
    ASSERT_TRUE(client.receive());
    udp.sendFrames({withSession}, 0, 6);
    ASSERT_TRUE(client.receive());
}

TEST(Udp, BadDatagramsAreDroppedAndTheTransportKeepsRunning) {
    RunningServer s;
    LogCapture log("UDPInterface");
    TestClient client(s.tcpPort);
    client.handshake();
    ASSERT_TRUE(client.authenticate(""));
    UdpTestClient udp(s.udpPort);
    // The same plain request serves three drops: it has no connection id, a body with marker 5
    // that does not decode, and a Session that is not a UUID.
    Packet noId = req(ActionCode::CombinedHash);
    udp.sendFrames({noId});                                          // no connection id
    udp.sendDatagram(frameBody(std::string("\x05junk", 5)));         // undecodable
    Packet badSession = noId;
    badSession.session.set("not-a-uuid");
    udp.sendFrames({badSession});                                    // Session that is not a UUID
    // Polled until the corrupt-packet line shows up and at least three lines are logged, since the
    // datagrams are handled asynchronously.
    EXPECT_TRUE(eventually([&] { return log.contains("udp corrupt packet") && log.texts().size() >= 3; }));
    EXPECT_EQ(s.server->manager().udp().state(), InterfaceState::Started);

    // Another sender's split frame is not mixed with this sender's bytes.
    UdpTestClient other(s.udpPort);
    Packet good = noId;
    good.session.set(client.sessionId().toString());
    const std::string bytes = frameBody(encodeClientBody(good, 0, ""));
    // Other's frame is split after 5 bytes, the 4-byte length plus one body byte. Udp's complete
    // 3-byte frame "xyz" arrives in between and must not be joined to it, because partial frames
    // are kept per sender.
    other.sendDatagram(bytes.substr(0, 5));
    udp.sendDatagram(std::string("\x00\x00\x00\x03xyz", 7));
    other.sendDatagram(bytes.substr(5));
    auto a = client.receive();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->packet.response.get(), toByte(ActionCode::CombinedHash));
    EXPECT_EQ(s.server->manager().udp().state(), InterfaceState::Started);
}

TEST(Udp, EmptyDatagramStopsTheTransportUntilTheNextStart) {
    RunningServer s;
    UdpTestClient udp(s.udpPort);
    // An empty datagram is expected to stop the whole UDP transport with "Invalid data length".
    // Only a stop and start brings it back.
    udp.sendDatagram("");
    EXPECT_TRUE(eventually([&] { return s.server->manager().udp().state() == InterfaceState::StoppedWorking; }));
    EXPECT_EQ(s.server->manager().udp().message(), "Invalid data length");
    s.stop();
    s.start();
    EXPECT_EQ(s.server->manager().udp().state(), InterfaceState::Started);
}

// The reply's password flag is expected to be set for "anonymous" and "users", and its users flag
// only for "users". The MAC is taken from the settings.
TEST(Discovery, RepliesToTheExactProbeWithTheSecurityFlags) {
    struct Case {
        const char* mode;
        bool password, users;
    } cases[] = {{"none", false, false}, {"anonymous", true, false}, {"users", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RunningServer s(std::string(R"({"security":{"mode":")") + c.mode + R"("},"interfaces":{"ad":{"mac":"aa-bb-cc-dd-ee-ff"}}})");
        auto reply = probeDiscovery(s.discoveryPort);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->signature, discoveryReplySignature());
        EXPECT_EQ(reply->tcpPort, std::to_string(s.tcpPort));
        EXPECT_EQ(reply->udpPort, std::to_string(s.udpPort));
        EXPECT_EQ(reply->password, c.password);
        EXPECT_EQ(reply->users, c.users);
        EXPECT_EQ(reply->mac, "aa-bb-cc-dd-ee-ff");
        EXPECT_EQ(reply->wan, "");
        EXPECT_FALSE(reply->name.empty());
    }
    RunningServer s;
    const std::string probe = discoveryProbe();
    // A probe cut to 29 characters, or one with an extra character, gets no reply within 300 ms.
    // Only the exact probe is answered, and the transport keeps running.
    EXPECT_FALSE(probeDiscovery(s.discoveryPort, probe.substr(0, 29), 300));
    EXPECT_FALSE(probeDiscovery(s.discoveryPort, probe + "x", 300));
    EXPECT_TRUE(probeDiscovery(s.discoveryPort, probe));
    EXPECT_EQ(s.server->manager().discovery().state(), InterfaceState::Started);
}
