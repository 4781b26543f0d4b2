// The in-place sealer against OpenSSL's AES-256-CBC: random keys, vectors and lengths, sealed in
// pieces of every size, must give the same bytes.

#include "Protocol/CbcSealer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace Quenlor {
namespace {

// One-shot AES-256-CBC with OpenSSL's default padding, used as the reference. Padding adds 1 to 16
// bytes, so plain+16 is enough room. The result is cut to the a+b bytes actually written.
std::vector<unsigned char> openSslCbc(const unsigned char* key, const unsigned char* iv, const std::vector<unsigned char>& plain)
{
    std::vector<unsigned char> out(plain.size() + 16);
    int a = 0, b = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out.data(), &a, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

TEST(CbcSealer, SealsLikeOpenSsl)
{
    // Without AES instructions the sealer cannot run, so the test is skipped.
    if (!CbcSealer::available())
        GTEST_SKIP() << "no AES instructions on this processor; the codec uses OpenSSL alone";
    // The fixed seed makes every round the same on each run.
    std::mt19937 random(1213);
    auto byte = [&] { return static_cast<unsigned char>(random() & 0xFF); };
    for (int round = 0; round < 300; ++round) {
        unsigned char key[32], iv[16];
        for (auto& k : key) k = byte();
        for (auto& v : iv) v = byte();
        // The first 200 rounds use lengths below 100 and the rest below 5000; length 0 is
        // possible.
        std::vector<unsigned char> plain(random() % (round < 200 ? 100 : 5000));
        for (auto& p : plain) p = byte();

        // Sealed in place in random whole-block pieces, then the padded tail.
        std::vector<unsigned char> data(plain);
        // Sealing works in place, so data gets 16 spare bytes for the padded last block.
        data.resize(plain.size() + 16);
        CbcSealer sealer(key, iv);
        std::size_t done = 0;
        const std::size_t whole = plain.size() / 16;
        while (done < whole) {
            // Pieces run from 0 to 8 whole blocks, never past the whole blocks that are left, so
            // empty pieces are sealed too.
            const std::size_t piece = std::min<std::size_t>(whole - done, random() % 9);
            sealer.seal(data.data() + done * 16, piece);
            done += piece;
        }
        // The tail of 0 to 15 bytes is padded into one final block. For 37 bytes, whole is 2 and 5
        // bytes at offset 32 become the block ending at 48.
        sealer.sealLast(data.data() + whole * 16, plain.size() % 16);
        // The result always has one block past the whole ones. A 32-byte input gives 48 bytes, the
        // full padding block that OpenSSL also adds.
        data.resize((whole + 1) * 16);
        ASSERT_EQ(openSslCbc(key, iv, plain), data) << "length " << plain.size();
    }
}

} // namespace
} // namespace Quenlor
