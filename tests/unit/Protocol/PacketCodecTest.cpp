// The packet codec: markers, AES-256-CBC under SHA-256 keys, and clean failures.

#include "ProtocolTestHelpers.h"

#include "Protocol/CbcSealer.h"
#include "Protocol/PacketCodec.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <map>
#include <string>

namespace Quenlor {
namespace {

using Test::handshakeExample;
using Test::handshakeExampleHex;

using Test::binaryOf;
using Test::fromHex;
using Test::toHex;

// Exercises the packet codec end to end: encodePacket turns an Envelope's Packet into a body of
// one marker byte followed by either the plain binary form or its AES-256-CBC ciphertext, and
// decodePacket reads such a body back along with the connection id it names. TableKeys answers key
// lookups from a map, records every id it is asked for and can throw a timeout, so tests can check
// when keys are fetched. The local aes function runs OpenSSL directly, so expected bytes do not
// come from the codec. CbcSealer::setEnabled is process-wide, and the test that toggles it sets it
// back to true.
class TableKeys : public PacketKeys {
public:
    std::map<std::string, std::string> connections;   // id text -> key text
    std::string password = "shared secret";
    // When set, every lookup throws Poco::TimeoutException before reading the map, so tests can
    // check that the error reaches the caller unchanged.
    bool timeOut = false;
    // One entry per lookup, in call order, which lets tests prove that plain bodies and marker 1
    // bodies never ask for a connection key.
    std::vector<std::string> asked;

    std::string getCryptoKeyForConnection(const ConnectionId& id) override
    {
        // Recorded before the timeout check, so a throwing lookup still counts as asked.
        asked.push_back(id.toString());
        if (timeOut)
            throw Poco::TimeoutException("potential deadlock at Manager::getCryptoKeyForConnection");
        const auto it = connections.find(id.toString());
        // An unknown id yields an empty key text rather than an error, so decoding under it simply
        // uses a different key.
        return it == connections.end() ? std::string() : it->second;
    }
    // Key text for marker 1 bodies, which name no connection.
    std::string securityPassword() override { return password; }
};

// AES-256-CBC written out here, independently of the codec.
std::string aes(bool encrypt, const std::string& keyText, const std::string& input)
{
    unsigned char key[32];
    unsigned int keyLength = 0;
    // The AES key is the 32-byte SHA-256 digest of the key text, which is exactly AES-256's key
    // size.
    EVP_Digest(keyText.data(), keyText.size(), key, &keyLength, EVP_sha256(), nullptr);
    // One extra block of room, since encryption padding adds 1 to 16 bytes; decrypted output is
    // never longer than its input.
    std::string out(input.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    // Uses the codec's own initialisation vector, so only the cipher steps are checked
    // independently, not the vector.
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, packetInitialisationVector(), encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &a,
                     reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()));
    // When decrypting, the final step checks the padding, so a wrong key or damaged ciphertext
    // makes it fail and the EXPECT below reports it.
    const int ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(1, ok);
    // The update step's bytes plus the final step's bytes; encrypting 60 bytes, for example, gives
    // 48 + 16 = 64.
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

const ConnectionId alice("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

DecodedPacket decode(TableKeys& keys, const std::string& body)
{
    return decodePacket(keys, body.data(), body.size());
}

TEST(PacketCodec, PlainBodyIsMarkerZeroAndTheBinaryForm)
{
    TableKeys keys;
    const Envelope env{handshakeExample(), false};
    const std::string body = encodePacket(keys, alice, env);
    // One marker byte plus the 60-byte binary form of the handshake example.
    EXPECT_EQ(61u, body.size());
    EXPECT_EQ("00 " + toHex(binaryOf(env.packet)), toHex(body));
    EXPECT_TRUE(keys.asked.empty());

    const DecodedPacket decoded = decode(keys, body);
    EXPECT_EQ(env.packet, decoded.envelope.packet);
    EXPECT_FALSE(decoded.envelope.encrypted);
    // A marker 0 body carries no connection id, so the decoded id is null.
    EXPECT_TRUE(decoded.id.isNull());
}

TEST(PacketCodec, EncryptedBodyUsesTheConnectionsKey)
{
    TableKeys keys;
    keys.connections[alice.toString()] = "alicepassword";
    const Envelope env{handshakeExample(), true};
    const std::string body = encodePacket(keys, alice, env);
    ASSERT_EQ(1 + 64u, body.size());   // 60 bytes pad to 64
    EXPECT_EQ('\1', body[0]);
    // Exactly one lookup, for the connection the packet is sent on.
    EXPECT_EQ(std::vector<std::string>{alice.toString()}, keys.asked);
    // Decrypting everything after the marker with the independent AES must give back the binary
    // form.
    EXPECT_EQ(toHex(binaryOf(env.packet)), toHex(aes(false, "alicepassword", body.substr(1))));
}

// Bodies are sealed while they are written; every size, small and large, with the thread's
// buffer reused between them, must give exactly what OpenSSL gives for the finished form.
TEST(PacketCodec, EncryptedBodiesMatchOpenSslAtEverySize)
{
    TableKeys keys;
    keys.connections[alice.toString()] = "alicepassword";
    std::vector<Packet> packets;
    // Ids of 0 to 699 characters give binary forms of 7 to 706 bytes, so every remainder modulo 16
    // occurs many times.
    for (std::size_t n = 0; n < 700; n += 1)   // every tail length around the sealing steps
        packets.emplace_back().id.set(std::string(n, 'x'));
    // The last large packet, with 3 controls, is encoded right after the 1500-control one, so a
    // small body follows the largest.
    for (int controls : {10, 200, 1500, 3}) {
        Packet& large = packets.emplace_back();
        for (int c = 0; c < controls; ++c) {
            Control& control = large.layout.mutate().controls.mutate().emplace_back();
            control.id.set("control" + std::to_string(c));
            control.text.set(std::string(static_cast<std::size_t>(c % 37), 't'));
            control.x.set(c);
            control.onTap.mutate().name.set("tap");
        }
    }
    auto frameOf = [](const std::string& body) {
        // frameOf prefixes the body with its length as four bytes, most significant first; a
        // 65-byte body, for example, gets 00 00 00 41.
        const auto n = static_cast<uint32_t>(body.size());
        const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                                static_cast<char>(n)};
        return std::string(length, 4) + body;
    };
    // With the processor's AES instructions (where it has them) and with OpenSSL alone.
    for (bool sealing : {true, false}) {
        // The whole packet list runs once with sealing on and once through OpenSSL alone.
        CbcSealer::setEnabled(sealing);
        for (const Packet& packet : packets) {
            const std::string body = encodePacket(keys, alice, Envelope{packet, true});
            ASSERT_EQ('\1', body[0]);
            ASSERT_EQ(toHex(aes(true, "alicepassword", binaryOf(packet))), toHex(body.substr(1)))
                << "binary form of " << binaryOf(packet).size() << " bytes, sealing " << sealing;
            ASSERT_EQ(toHex(frameOf(body)), toHex(encodeFramedPacket(keys, alice, Envelope{packet, true})));
            // The plain form written next to it is not disturbed by what the sealed one left behind.
            const std::string plain = std::string(1, '\0') + binaryOf(packet);
            ASSERT_EQ(toHex(plain), toHex(encodePacket(keys, alice, Envelope{packet, false})));
            ASSERT_EQ(toHex(frameOf(plain)), toHex(encodeFramedPacket(keys, alice, Envelope{packet, false})));
        }
    }
    // Restores the default so that later tests do not run with sealing off.
    CbcSealer::setEnabled(true);
}

TEST(PacketCodec, CipherLengths)
{
    TableKeys keys;
    struct Case {
        const char* id;           // Packet ID; the binary form is 7 bytes plus its length
        std::size_t cipherSize;
    };
    // Binary forms of 7, 15, 16 and 32 bytes: 7 and 15 pad to one block, 16 needs a whole padding
    // block and gives 32, and 32 gives 48.
    const Case cases[] = {{"", 16}, {"12345678", 16}, {"123456789", 32}, {"1234567890123456789012345", 48}};
    for (const Case& c : cases) {
        Envelope env;
        env.encrypted = true;
        env.packet.id.set(c.id);
        // keys has no entry for alice, so the lookup returns an empty key text.
        const std::string body = encodePacket(keys, alice, env);
        EXPECT_EQ(1 + c.cipherSize, body.size()) << "binary form of " << binaryOf(env.packet).size() << " bytes";
        // The body is re-marked as 2 with sixteen zero id bytes; that id misses the map too, so
        // both sides used the same key text.
        EXPECT_EQ(env.packet, decode(keys, std::string(1, '\2') + std::string(16, '\0') + body.substr(1)).envelope.packet)
            << "the null id has the empty key text";
    }
}

TEST(PacketCodec, MarkerOneIsReadWithTheSharedPassword)
{
    TableKeys keys;
    // A marker 1 body built by hand under the text that securityPassword returns.
    const std::string body = "\1" + aes(true, "shared secret", binaryOf(handshakeExample()));
    const DecodedPacket decoded = decode(keys, body);
    EXPECT_EQ(handshakeExample(), decoded.envelope.packet);
    EXPECT_TRUE(decoded.envelope.encrypted);
    EXPECT_TRUE(decoded.id.isNull());
    EXPECT_TRUE(keys.asked.empty());
}

TEST(PacketCodec, MarkerTwoNamesTheConnection)
{
    TableKeys keys;
    keys.connections[alice.toString()] = "alicesecret";
    // Marker 2, then 16 bytes the decoder reads as the connection id (expected to equal alice),
    // then ciphertext under that connection's key.
    const std::string body = fromHex("02 6b a7 b8 10 9d ad 11 d1 80 b4 00 c0 4f d4 30 c8") +
                             aes(true, "alicesecret", binaryOf(handshakeExample()));
    const DecodedPacket decoded = decode(keys, body);
    EXPECT_EQ(alice, decoded.id);
    EXPECT_TRUE(decoded.envelope.encrypted);
    EXPECT_EQ(handshakeExample(), decoded.envelope.packet);
    EXPECT_EQ(std::vector<std::string>{alice.toString()}, keys.asked);

    // Any other non-zero marker is read the same way.
    std::string other = body;
    other[0] = '\7';
    EXPECT_EQ(alice, decode(keys, other).id);
}

TEST(PacketCodec, UnreadableBodiesFailThePacket)
{
    TableKeys keys;
    const std::string plain = binaryOf(handshakeExample());
    const std::string sealed = aes(true, "shared secret", plain);
    std::string tampered = sealed;
    // Changing the last ciphertext byte garbles the whole last plaintext block, padding included.
    tampered.back() = static_cast<char>(tampered.back() ^ 0x5a);
    const std::string id = fromHex("6b a7 b8 10 9d ad 11 d1 80 b4 00 c0 4f d4 30 c8");

    // Each body is too short for its marker, not a whole number of 16-byte blocks, cut or damaged,
    // or sealed under another key. In the last case the map is empty, so the empty key text
    // replaces the shared password. All of them must surface as DataFormatException.
    const std::pair<const char*, std::string> cases[] = {
        {"empty body", ""},
        {"plain body cut short", std::string(1, '\0') + plain.substr(0, 30)},
        {"marker 1 without ciphertext", "\1"},
        {"marker 1 with part of a block", "\1" + sealed.substr(0, 15)},
        {"marker 1 with a block and a byte", "\1" + sealed.substr(0, 17)},
        {"marker 1 under another password", "\1" + aes(true, "wrong", plain)},
        {"marker 1 damaged", "\1" + tampered},
        {"marker 1 ciphertext cut by a block", "\1" + sealed.substr(0, sealed.size() - 16)},
        {"marker 2 alone", "\2"},
        {"marker 2 with 15 bytes of id", "\2" + id.substr(0, 15)},
        {"marker 2 with an id and nothing else", "\2" + id},
        {"marker 2 for an unknown connection", "\2" + id + sealed},
    };
    // EXPECT rather than ASSERT, so every case runs even after one fails.
    for (const auto& [name, body] : cases)
        EXPECT_THROW(decode(keys, body), Poco::DataFormatException) << name;
}

TEST(PacketCodec, KeyLookupFailuresPassThrough)
{
    TableKeys keys;
    keys.timeOut = true;
    Envelope env{handshakeExample(), true};
    // Encoding an encrypted envelope fetches the key, and the lookup's TimeoutException passes
    // through rather than becoming DataFormatException.
    EXPECT_THROW(encodePacket(keys, alice, env), Poco::TimeoutException);
    // The sixteen bytes are never decrypted: the expected timeout shows that the key is fetched
    // before the ciphertext is checked.
    std::string body = "\2" + fromHex("6b a7 b8 10 9d ad 11 d1 80 b4 00 c0 4f d4 30 c8") + std::string(16, 'x');
    EXPECT_THROW(decode(keys, body), Poco::TimeoutException);
}

TEST(PacketCodec, Sha256Hex)
{
    // Fixed digests, written in lower-case hex.
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256Hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256Hex("abc"));
    const std::string proof = sha256Hex("some password");
    // Any digest may contain only lower-case hex digits.
    EXPECT_EQ(std::string::npos, proof.find_first_not_of("0123456789abcdef"));
}

} // namespace
} // namespace Quenlor
