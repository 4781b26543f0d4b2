#pragma once
// TestClient: a phone as the server sees it, over one blocking TCP stream on loopback. It frames,
// encrypts and decrypts exactly as a client must, and remembers the handshake's nonces and
// connection id so tests and the load tool can authenticate in one call.

#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketKeys.h"

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace Quenlor::Test {

// The client's side of the key lookup: a client has one key text (the password it proved,
// prefixed by "user:" for users). It encrypts under it, and the server answers marker-1 bodies
// under the same connection key, so both lookups give the same text.
class ClientKeys : public PacketKeys {
public:
    explicit ClientKeys(std::string keyText = std::string()) : _keyText(std::move(keyText)) {}
    std::string getCryptoKeyForConnection(const ConnectionId&) override { return _keyText; }
    std::string securityPassword() override { return _keyText; }

private:
    std::string _keyText;
};

// The 4-byte big-endian signed length, then the body.
std::string frameBody(const std::string& body);

// The body a client sends: marker 0 plain; marker 1 encrypted under keyText; marker 2 the
// 16-byte connection id, then encrypted under keyText. Throws Poco::InvalidArgumentException
// for any other marker.
std::string encodeClientBody(const Packet& packet, uint8_t marker, const std::string& keyText,
                             const ConnectionId& id = ConnectionId());

// Decodes a body the server sent (marker 0, or marker 1 under keyText).
// Throws Poco::DataFormatException when it cannot be read.
Envelope decodeServerBody(const std::string& body, const std::string& keyText);

// The authentication proof: lower-case hex SHA-256 of serverNonce + password + clientNonce, or of
// serverNonce + user + ":" + password + clientNonce when a user name is given.
std::string passwordProof(const std::string& serverNonce, const std::string& password,
                          const std::string& user, const std::string& clientNonce);

// The capabilities a current client announces: every flag a client knows, all present.
Capabilities clientCapabilities();

class TestClient {
public:
    // Connects to host:port with TCP_NODELAY; throws a Poco::Net exception on failure.
    explicit TestClient(unsigned short port, const std::string& host = "127.0.0.1");
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Encodes p with the marker (0 plain, 1 under the key text, 2 with the connection id and
    // under the key text), frames it and writes it.
    void sendPacket(const Packet& p, uint8_t marker = 0);
    // Writes body as one frame.
    void sendFrame(const std::string& body);
    // Writes the bytes as they are.
    void sendRaw(const std::string& bytes);

    // The next packet (queued ones first); nullopt on timeout or when the peer closed. A body that
    // does not decode throws Poco::DataFormatException.
    std::optional<Envelope> receive(int timeoutMs = 5000);
    // The next frame's body as it arrived (not decoded); nullopt on timeout or close.
    std::optional<std::string> receiveFrame(int timeoutMs = 5000);
    // True once the peer has closed the stream within timeoutMs; frames arriving meanwhile are
    // kept for receive.
    bool waitClosed(int timeoutMs);
    bool peerClosed() const { return _peerClosed; }

    // Sends p and returns the first packet whose Response equals p's Action; keep-alives and
    // other packets arriving first are queued for receive. nullopt on timeout or close.
    std::optional<Packet> request(const Packet& p, uint8_t marker = 0, int timeoutMs = 5000);

    // Action 0, Version 10, Source, Platform "android" and, when asked, a fresh client nonce in
    // Password. Remembers the server nonce and the connection id of the answer. Throws
    // Poco::TimeoutException when no answer comes.
    Packet handshake(const std::string& source = "TestPhone", bool sendClientNonce = true);

    // Action 1 with the proof in Password and, unless told otherwise, the full client
    // capabilities. Marker 1 encrypts under the password being proved (user:password for users),
    // marker 2 under the current key text. After an answer with Security 0 the key text becomes
    // the proved one so later answers decrypt.
    std::optional<Packet> authenticate(const std::string& password, const std::string& user = std::string(),
                                       bool withCapabilities = true, uint8_t marker = 0, int timeoutMs = 5000);

    void setKey(const std::string& keyText) { _keyText = keyText; }
    const std::string& key() const { return _keyText; }
    ConnectionId sessionId() const { return _sessionId; }
    const std::string& serverNonce() const { return _serverNonce; }
    const std::string& clientNonce() const { return _clientNonce; }
    const std::string& source() const { return _source; }

    // Closes the stream (idempotent).
    void close();
    Poco::Net::StreamSocket& socket() { return _socket; }

private:
    // Reads until a whole frame is buffered; false on timeout or close.
    bool fillFrame(int timeoutMs);
    // The first packet whose Response is action; packets arriving first are queued for receive.
    std::optional<Envelope> awaitResponse(uint8_t action, int timeoutMs);
    // Takes the first whole frame off the buffer, if there is one.
    std::optional<std::string> takeFrame();
    Envelope decode(const std::string& body) const;

    Poco::Net::StreamSocket _socket;
    std::string _buffer;              // bytes received, not yet taken as frames
    std::deque<Envelope> _queued;     // packets request passed over
    bool _peerClosed = false;
    bool _closed = false;

    std::string _keyText;
    std::string _pendingKeyText;      // the key an authentication answer may already be under
    bool _hasPendingKey = false;
    std::string _source;
    std::string _serverNonce;
    std::string _clientNonce;
    ConnectionId _sessionId;
};

} // namespace Quenlor::Test
