#include "Protocol/PacketCodec.h"
#include "Protocol/BinaryObjectReader.h"
#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/CbcSealer.h"

#include <Poco/Exception.h>

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Quenlor {

namespace {

// Every client must use the same vector; it is listed, in hex, in the README's protocol section.
constexpr unsigned char initialisationVector[16] = {
    0x19, 0x9b, 0xe3, 0xc8, 0x0e, 0xbc, 0x22, 0x29, 0xbe, 0x0a, 0xf5, 0x20, 0x30, 0xd2, 0x62, 0x3c};

constexpr std::size_t blockSize = 16;
constexpr std::size_t idSize = 16;
// EVP takes int lengths; larger bodies go through in pieces.
constexpr std::size_t cipherChunk = std::size_t(1) << 30;

struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new())
    {
        if (!ctx)
            throw Poco::OutOfMemoryException("cannot create a cipher context");
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

struct PacketKey {
    unsigned char bytes[32];
};

// Each packet derives its key afresh: a connection's key text changes with authentication.
PacketKey deriveKey(const std::string& keyText)
{
    PacketKey key;
    unsigned int length = 0;
    if (EVP_Digest(keyText.data(), keyText.size(), key.bytes, &length, EVP_sha256(), nullptr) != 1)
        throw Poco::IOException("SHA-256 failed");
    return key;
}

// Encrypts size bytes of plain into out at offset; out must have room for the padded length.
std::size_t encryptInto(const char* plain, std::size_t size, std::string& out, std::size_t offset,
                        const PacketKey& key)
{
    const auto* in = reinterpret_cast<const unsigned char*>(plain);
    auto* data = reinterpret_cast<unsigned char*>(&out[offset]);
    CipherContext cipher;
    if (EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_cbc(), nullptr, key.bytes, initialisationVector) != 1)
        throw Poco::IOException("cannot start AES-256-CBC encryption");
    std::size_t written = 0;
    for (std::size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min(cipherChunk, size - done));
        int produced = 0;
        if (EVP_EncryptUpdate(cipher.ctx, data + written, &produced, in + done, piece) != 1)
            throw Poco::IOException("AES-256-CBC encryption failed");
        done += static_cast<std::size_t>(piece);
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    if (EVP_EncryptFinal_ex(cipher.ctx, data + written, &produced) != 1)
        throw Poco::IOException("AES-256-CBC encryption failed");
    return written + static_cast<std::size_t>(produced);
}

// The binary form is built in a buffer that each thread keeps, so that large answers neither
// grow a fresh buffer step by step nor fault in new pages every time.
std::string& scratchBuffer()
{
    thread_local std::string buffer;
    return buffer;
}

std::string decrypt(const unsigned char* data, std::size_t size, const PacketKey& key)
{
    if (size == 0 || size % blockSize != 0)
        throw Poco::DataFormatException("encrypted packet body of " + std::to_string(size) +
                                        " bytes is not a whole number of cipher blocks");
    std::string plain(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&plain[0]);
    CipherContext cipher;
    if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_cbc(), nullptr, key.bytes, initialisationVector) != 1)
        throw Poco::IOException("cannot start AES-256-CBC decryption");
    std::size_t written = 0;
    for (std::size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min(cipherChunk, size - done));
        int produced = 0;
        if (EVP_DecryptUpdate(cipher.ctx, out + written, &produced, data + done, piece) != 1)
            throw Poco::DataFormatException("encrypted packet body does not decrypt");
        done += static_cast<std::size_t>(piece);
        written += static_cast<std::size_t>(produced);
    }
    int produced = 0;
    if (EVP_DecryptFinal_ex(cipher.ctx, out + written, &produced) != 1)
        throw Poco::DataFormatException("encrypted packet body does not decrypt (wrong key or damaged body)");
    plain.resize(written + static_cast<std::size_t>(produced));
    return plain;
}

} // namespace

namespace {

// A rare huge packet does not pin its memory to the thread.
void releaseIfHuge(std::string& scratch)
{
    if (scratch.size() > (std::size_t(4) << 20))
        std::string().swap(scratch);
}

// Fills in the frame length of the size bytes at the start of buffer, when there is a prefix.
void putFrameLength(std::string& buffer, std::size_t prefix, std::size_t size = std::string::npos)
{
    if (prefix == 0)
        return;
    const std::size_t body = (size == std::string::npos ? buffer.size() : size) - prefix;
    if (body > static_cast<std::size_t>(INT32_MAX))
        throw Poco::DataFormatException("packet body of " + std::to_string(body) + " bytes is too large for a frame");
    buffer[0] = static_cast<char>(body >> 24);
    buffer[1] = static_cast<char>(body >> 16);
    buffer[2] = static_cast<char>(body >> 8);
    buffer[3] = static_cast<char>(body);
}

// The body after prefix bytes (none, or a frame's length, which is filled in here).
std::string encodeWithPrefix(PacketKeys& keys, const ConnectionId& id, const Envelope& env, std::size_t prefix)
{
    // The key is looked up before writing so a failing lookup costs no work.
    PacketKey key{};
    if (env.encrypted)
        key = deriveKey(keys.getCryptoKeyForConnection(id));

    // The body, marker first, is written into the thread's buffer.
    std::string& scratch = scratchBuffer();
    BinaryObjectWriter writer(scratch, BinaryObjectWriter::Reuse{});
    if (prefix > 0)
        writer.reserveBytes(prefix);
    std::size_t size = 0;   // of prefix and body
    if (!env.encrypted) {
        writer.writeMarker(PacketMarker::Plain);
        env.packet.writePacket(writer);
        size = writer.length();
    } else if (CbcSealer::enabled()) {
        // Sealed in place while it is written; the rest and the padding after the last field.
        writer.writeMarker(PacketMarker::SharedKey);
        CbcSealer sealer(key.bytes, initialisationVector);
        writer.sealAsWritten(&sealer, prefix + 1);
        env.packet.writePacket(writer);
        const std::size_t length = writer.length();
        if (scratch.size() < length + blockSize)
            scratch.resize(length + blockSize);
        auto* bytes = reinterpret_cast<unsigned char*>(&scratch[0]);
        std::size_t sealed = writer.sealed();
        const std::size_t whole = (length - sealed) / blockSize;
        sealer.seal(bytes + sealed, whole);
        sealed += whole * blockSize;
        sealer.sealLast(bytes + sealed, length - sealed);
        size = sealed + blockSize;
    } else {
        // No AES instructions: OpenSSL encrypts the finished form into the answer.
        writer.writeMarker(PacketMarker::SharedKey);
        const std::size_t start = writer.length();
        env.packet.writePacket(writer);
        const std::size_t length = writer.length() - start;
        std::string out(start + (length / blockSize + 1) * blockSize, '\0');
        std::memcpy(&out[0], scratch.data(), start);
        out.resize(start + encryptInto(scratch.data() + start, length, out, start, key));
        putFrameLength(out, prefix);
        releaseIfHuge(scratch);
        return out;
    }
    putFrameLength(scratch, prefix, size);
    std::string out(scratch.data(), size);
    releaseIfHuge(scratch);
    return out;
}

} // namespace

std::string encodePacket(PacketKeys& keys, const ConnectionId& id, const Envelope& env)
{
    return encodeWithPrefix(keys, id, env, 0);
}

std::string encodeFramedPacket(PacketKeys& keys, const ConnectionId& id, const Envelope& env)
{
    return encodeWithPrefix(keys, id, env, 4);
}

DecodedPacket decodePacket(PacketKeys& keys, const char* data, std::size_t size)
{
    DecodedPacket result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // An empty body counts as marker 0 (and then fails for want of a packet).
    const uint8_t marker = size > 0 ? bytes[0] : PacketMarker::Plain;
    const std::size_t start = size > 0 ? 1 : 0;
    if (marker == PacketMarker::Plain) {
        BinaryObjectReader reader(data + start, size - start);
        result.envelope.packet.readPacket(reader);
        return result;
    }
    std::string keyText;
    std::size_t offset = start;
    if (marker == PacketMarker::SharedKey) {
        keyText = keys.securityPassword();
    } else {
        if (size - offset < idSize)
            throw Poco::DataFormatException("encrypted packet body too short for its connection id");
        result.id.copyFrom(data + offset);
        offset += idSize;
        keyText = keys.getCryptoKeyForConnection(result.id);
    }
    const std::string plain = decrypt(bytes + offset, size - offset, deriveKey(keyText));
    BinaryObjectReader reader(plain);
    result.envelope.packet.readPacket(reader);
    result.envelope.encrypted = true;
    return result;
}

std::string sha256Hex(const std::string& text)
{
    const PacketKey digest = deriveKey(text);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char b : digest.bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0F]);
    }
    return hex;
}

const unsigned char* packetInitialisationVector()
{
    return initialisationVector;
}

} // namespace Quenlor
