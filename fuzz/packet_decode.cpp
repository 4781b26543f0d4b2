// Feeds arbitrary bodies to decodePacket. An input whose first byte is odd is taken as a plain
// body that the harness encrypts first (marker 1 or 2, by the next bit), so that the reader
// behind the cipher sees the fuzzer's bytes too; it must decode exactly as the plain body does.

#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/PacketCodec.h"

#include <Poco/Exception.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Supplies keys to decodePacket. A connection's key is "user" followed by the id's text, the null
// id gets an empty key, and the security password is fixed.
class FixedKeys : public Quenlor::PacketKeys {
public:
    std::string getCryptoKeyForConnection(const Quenlor::ConnectionId& id) override
    {
        return id.isNull() ? std::string() : "user" + id.toString();
    }
    std::string securityPassword() override { return "secret"; }
};

std::string encrypt(const std::string& keyText, const std::string& plain)
{
    unsigned char key[32];
    unsigned int keyLength = 0;
    // SHA-256 of the key text is the 32-byte AES-256 key, so any key text yields a usable key.
    EVP_Digest(keyText.data(), keyText.size(), key, &keyLength, EVP_sha256(), nullptr);
    // CBC with the default padding adds 1 to 16 bytes. A 20-byte body becomes 32 bytes and a
    // 32-byte one becomes 48, so 16 spare bytes always suffice.
    std::string out(plain.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, Quenlor::packetInitialisationVector());
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &a,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    // Trims the buffer to the bytes the update and final calls actually wrote.
    out.resize(static_cast<size_t>(a + b));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Quenlor;
    FixedKeys keys;
    const char* bytes = reinterpret_cast<const char*>(data);
    // An empty input or an even first byte goes to decodePacket as it is. A Poco exception counts
    // as a clean rejection.
    if (size == 0 || (data[0] & 1) == 0) {
        try {
            decodePacket(keys, bytes, size);
        } catch (const Poco::Exception&) {
        }
        return 0;
    }

    const std::string plain(bytes + 1, size - 1);
    // Bit 1 picks the cipher key: 0x03 gives marker 2 with the connection's key, and 0x01 gives
    // marker 1 with the security password.
    const bool byConnection = (data[0] & 2) != 0;
    const ConnectionId id("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The body is the marker byte, then for marker 2 the 16 raw id bytes, then the ciphertext.
    std::string body(1, byConnection ? '\2' : '\1');
    if (byConnection) {
        char raw[16];
        id.copyTo(raw);
        body.append(raw, 16);
    }
    body += encrypt(byConnection ? keys.getCryptoKeyForConnection(id) : keys.securityPassword(), plain);
    // The same bytes under marker 0, undecrypted, serve as the reference decoding.
    const std::string plainBody = std::string(1, '\0') + plain;

    bool plainOk = true, encryptedOk = true;
    DecodedPacket fromPlain, fromEncrypted;
    try {
        fromPlain = decodePacket(keys, plainBody.data(), plainBody.size());
    } catch (const Poco::Exception&) {
        plainOk = false;
    }
    try {
        fromEncrypted = decodePacket(keys, body.data(), body.size());
    } catch (const Poco::Exception&) {
        encryptedOk = false;
    }
    // The two bodies must either both fail or both decode.
    if (plainOk != encryptedOk)
        std::abort();
    // When both decode, the packets must match, the encrypted flag must be set, and the id must be
    // the fixed one for marker 2 and null for marker 1.
    if (plainOk && (!(fromPlain.envelope.packet == fromEncrypted.envelope.packet) || !fromEncrypted.envelope.encrypted ||
                    (byConnection ? fromEncrypted.id != id : !fromEncrypted.id.isNull())))
        std::abort();
    return 0;
}
