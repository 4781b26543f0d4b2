/*
 * Implements the client side of the wire protocol for tests: a frame is a 4-byte big-endian length
 * followed by a body, and the codec encodes a body as plain (marker 0), encrypted (marker 1) or
 * the connection id followed by ciphertext (marker 2). TestClient appends socket reads to a byte
 * buffer, cuts whole frames off it, decodes them with its current key and queues packets that
 * arrive ahead of an awaited answer, and receive hands those back first. handshake must come
 * before authenticate, because it stores the source, both nonces and the connection id that the
 * proof and marker 2 use; authenticate changes the key only after an encrypted answer.
 */
#include "support/TestClient.h"

#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <chrono>

namespace Quenlor::Test {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    // Clamped to 0 once the deadline has passed, so a poll with it returns at once instead of
    // getting a negative time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Clears the key an authentication answer may be under once the answer is in (or never came).
struct PendingKeyGuard {
    bool& flag;
    std::string& key;
    // Runs on every exit from authenticate, including exceptions thrown while awaiting the answer,
    // so the pending key never outlives that call.
    ~PendingKeyGuard()
    {
        flag = false;
        key.clear();
    }
};

} // namespace

std::string frameBody(const std::string& body)
{
    // Example: a 300-byte body gets the header 00 00 01 2C.
    const auto n = static_cast<uint32_t>(body.size());
    std::string frame;
    frame.reserve(body.size() + 4);
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
    frame += body;
    return frame;
}

std::string encodeClientBody(const Packet& packet, uint8_t marker, const std::string& keyText, const ConnectionId& id)
{
    // Checked before any encoding, so nothing is built for a bad marker.
    if (marker > 2)
        throw Poco::InvalidArgumentException("a client body has marker 0, 1 or 2, not " + std::to_string(marker));
    ClientKeys keys(keyText);
    Envelope env;
    env.packet = packet;
    env.encrypted = marker != 0;
    std::string body = encodePacket(keys, id, env);
    // The codec gives a marker-1 body; byte 0 becomes 2 and the 16 id bytes are inserted after it,
    // so a 50-byte body grows to 66 bytes.
    if (marker == 2) {
        // Same ciphertext as marker 1; the server finds the key through the id in front of it.
        char raw[16];
        id.copyTo(raw);
        body[0] = static_cast<char>(2);
        body.insert(1, raw, sizeof raw);
    }
    return body;
}

Envelope decodeServerBody(const std::string& body, const std::string& keyText)
{
    ClientKeys keys(keyText);
    return decodePacket(keys, body.data(), body.size()).envelope;
}

std::string passwordProof(const std::string& serverNonce, const std::string& password, const std::string& user,
                          const std::string& clientNonce)
{
    // Without a user the colon is left out as well, so the hash covers serverNonce + password +
    // clientNonce only.
    if (user.empty())
        return sha256Hex(serverNonce + password + clientNonce);
    return sha256Hex(serverNonce + user + ":" + password + clientNonce);
}

Capabilities clientCapabilities()
{
    // A current client knows the same flags the server offers, with the same values.
    return Capabilities::serverDefaults();
}

TestClient::TestClient(unsigned short port, const std::string& host)
{
    // The connection attempt gives up after 5 seconds; TCP_NODELAY sends small frames immediately.
    _socket.connect(Poco::Net::SocketAddress(host, port), Poco::Timespan(5, 0));
    _socket.setNoDelay(true);
}

TestClient::~TestClient()
{
    close();
}

void TestClient::close()
{
    if (_closed)
        return;
    // Set before closing, so a second call and the destructor after close() do nothing.
    _closed = true;
    try {
        _socket.close();
    } catch (const Poco::Exception&) {
        // already gone: nothing left to release
    }
}

void TestClient::sendRaw(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // sendBytes may write only part of the data, so the loop continues from the offset until
        // every byte is out.
        const int n = _socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
            throw Poco::IOException("connection closed while sending");
        sent += static_cast<std::size_t>(n);
    }
}

void TestClient::sendFrame(const std::string& body)
{
    sendRaw(frameBody(body));
}

void TestClient::sendPacket(const Packet& p, uint8_t marker)
{
    sendFrame(encodeClientBody(p, marker, _keyText, _sessionId));
}

std::optional<std::string> TestClient::takeFrame()
{
    if (_buffer.size() < 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(_buffer.data());
    // Read as signed, so a first byte with its top bit set gives a negative length, which is
    // rejected.
    const auto n = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    if (n < 0)
        throw Poco::DataFormatException("the server sent a negative frame length (" + std::to_string(n) + ")");
    // Comparing size - 4 (at least 0 here) with n avoids adding to n. Example: header 00 00 00 05
    // with 3 bytes after it returns nullopt and leaves the buffer as it is.
    if (_buffer.size() - 4 < static_cast<std::size_t>(n))
        return std::nullopt;
    std::string body = _buffer.substr(4, static_cast<std::size_t>(n));
    _buffer.erase(0, 4 + static_cast<std::size_t>(n));
    return body;
}

bool TestClient::fillFrame(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    char chunk[16384];
    for (;;) {
        // Checked before the closed flags, so frames already buffered are still handed out after
        // the peer has closed.
        if (_buffer.size() >= 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(_buffer.data());
            const auto n = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
            if (n < 0 || _buffer.size() - 4 >= static_cast<std::size_t>(n))
                return true;   // a whole frame (or a bad length for takeFrame to report)
        }
        if (_peerClosed || _closed)
            return false;
        const int wait = remainingMs(deadline);
        try {
            // A zero wait polls without blocking; no readable data before the time runs out means
            // a timeout, and the peer stays open.
            if (!_socket.poll(Poco::Timespan(static_cast<long>(wait) * 1000), Poco::Net::Socket::SELECT_READ))
                return false;
            // One read may bring several frames or part of one; whatever lies past the first frame
            // stays in the buffer for later calls.
            const int n = _socket.receiveBytes(chunk, sizeof chunk);
            // Zero bytes from a readable socket is an orderly close by the peer.
            if (n <= 0) {
                _peerClosed = true;
                return false;
            }
            _buffer.append(chunk, static_cast<std::size_t>(n));
        } catch (const Poco::Net::ConnectionResetException&) {
            _peerClosed = true;
            return false;
        } catch (const Poco::Net::NetException&) {
            _peerClosed = true;
            return false;
        }
    }
}

std::optional<std::string> TestClient::receiveFrame(int timeoutMs)
{
    if (!fillFrame(timeoutMs))
        return std::nullopt;
    return takeFrame();
}

Envelope TestClient::decode(const std::string& body) const
{
    // While an authentication answer is awaited, an encrypted body is most likely under the key
    // just proved; anything else (a keep-alive) is still under the old one.
    if (_hasPendingKey && !body.empty() && body[0] != 0) {
        try {
            return decodeServerBody(body, _pendingKeyText);
        } catch (const Poco::Exception&) {
        }
    }
    return decodeServerBody(body, _keyText);
}

std::optional<Envelope> TestClient::receive(int timeoutMs)
{
    // Packets passed over by awaitResponse or waitClosed come back first, in the order they
    // arrived.
    if (!_queued.empty()) {
        Envelope env = std::move(_queued.front());
        _queued.pop_front();
        return env;
    }
    auto body = receiveFrame(timeoutMs);
    if (!body)
        return std::nullopt;
    return decode(*body);
}

bool TestClient::waitClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (!_peerClosed) {
        const int wait = remainingMs(deadline);
        // A false result without a peer close is a poll timeout; one more pass with wait 0
        // confirms the deadline before giving up.
        if (!fillFrame(wait)) {
            if (_peerClosed)
                break;
            if (wait == 0)
                return false;
            continue;
        }
        // Keep what arrives meanwhile for receive.
        while (auto body = takeFrame())
            _queued.push_back(decode(*body));
    }
    return true;
}

std::optional<Packet> TestClient::request(const Packet& p, uint8_t marker, int timeoutMs)
{
    sendPacket(p, marker);
    // A packet without Action is matched against the Handshake code.
    auto answer = awaitResponse(p.action.has() ? p.action.get() : toByte(ActionCode::Handshake), timeoutMs);
    if (!answer)
        return std::nullopt;
    return std::move(answer->packet);
}

std::optional<Envelope> TestClient::awaitResponse(uint8_t action, int timeoutMs)
{
    // One deadline covers every frame read here, so unrelated packets that keep arriving cannot
    // stretch the wait past timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        auto body = receiveFrame(remainingMs(deadline));
        if (!body)
            return std::nullopt;
        Envelope env = decode(*body);
        if (env.packet.response.has() && env.packet.response.get() == action)
            return env;
        _queued.push_back(std::move(env));
    }
}

Packet TestClient::handshake(const std::string& source, bool sendClientNonce)
{
    Packet p;
    p.action.set(toByte(ActionCode::Handshake));
    p.version.set(10);
    p.source.set(source);
    p.platform.set("android");
    std::string nonce;
    if (sendClientNonce) {
        // A random UUID as text serves as the client nonce, sent in the Password field.
        nonce = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        p.password.set(nonce);
    }
    auto answer = request(p);
    if (!answer)
        throw Poco::TimeoutException("no handshake answer from the server");
    // The state is saved only once an answer has come; an unparsable session leaves the previous
    // connection id in place, and a missing server nonce leaves it empty.
    _source = source;
    _clientNonce = nonce;
    _serverNonce = answer->password.has() ? answer->password.get() : std::string();
    ConnectionId id;
    if (answer->session.has() && id.tryParse(answer->session.get()))
        _sessionId = id;
    return *answer;
}

std::optional<Packet> TestClient::authenticate(const std::string& password, const std::string& user,
                                               bool withCapabilities, uint8_t marker, int timeoutMs)
{
    // The key text being proved: "user:password" for a user, the bare password otherwise; for
    // example user u1 and password pw give "u1:pw".
    const std::string proved = user.empty() ? password : user + ":" + password;
    Packet p;
    p.action.set(toByte(ActionCode::Authentication));
    p.password.set(passwordProof(_serverNonce, password, user, _clientNonce));
    if (!_source.empty())
        p.source.set(_source);
    if (withCapabilities)
        p.capabilities.set(clientCapabilities());

    // Marker 1 is read by the server under its shared password, which is what a client proving
    // that password encrypts with; marker 2 under the key the connection has now.
    const std::string sendKey = marker == 1 ? proved : _keyText;
    sendFrame(encodeClientBody(p, marker, sendKey, _sessionId));

    // Installed after sending, so only frames read while the answer is awaited are tried under the
    // proved key.
    PendingKeyGuard guard{_hasPendingKey, _pendingKeyText};
    _pendingKeyText = proved;
    _hasPendingKey = true;
    auto answer = awaitResponse(toByte(ActionCode::Authentication), timeoutMs);
    if (!answer)
        return std::nullopt;
    // Only an answer whose Security equals the Encrypted code switches the key; otherwise later
    // bodies keep decoding under the old key.
    if (answer->packet.security.has() && answer->packet.security.get() == toByte(SecurityCode::Encrypted))
        _keyText = proved;
    return std::move(answer->packet);
}

} // namespace Quenlor::Test
