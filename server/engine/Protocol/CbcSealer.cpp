/*
 * Encrypts whole 16-byte blocks in place with AES-256 in CBC mode, using the x86 AES instructions.
 * The constructor expands the 32-byte key into 15 round keys and stores the IV as the first chain
 * value. Each seal() call loads the chain, encrypts its blocks one after another, and stores the
 * last ciphertext block back as the chain, so calls on one body must come in the order of its
 * bytes. sealLast pads and encrypts the final block. Where the instructions cannot be compiled in,
 * construction throws, and enabled() turns the in-place path off as a whole.
 */
#include "Protocol/CbcSealer.h"

#include <Poco/Exception.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Lets these functions use the AES intrinsics without building the whole file for AES, so the
// binary still loads on processors without them; available() gates every call.
#define QUENLOR_AES_TARGET __attribute__((target("aes,sse2")))
#define QUENLOR_HAS_AES_CODE 1
#else
#define QUENLOR_HAS_AES_CODE 0
#endif

namespace Quenlor {

#if QUENLOR_HAS_AES_CODE

namespace {

// The AES-256 key schedule: two 128-bit halves per step, the first mixed with the rotated,
// substituted last word (and the round constant), the second with the substituted last word.
QUENLOR_AES_TARGET inline __m128i mixPrevious(__m128i key)
{
    // Three shift-and-xor steps leave each 32-bit word of key as the xor of itself and all the
    // words below it.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, _mm_slli_si128(key, 4));
}

template <int RoundConstant>
QUENLOR_AES_TARGET inline void expandStep(__m128i& first, __m128i& second, __m128i* out)
{
    // Shuffle 0xff copies the top word of the assist result, the rotated and substituted word with
    // the round constant, into all four lanes.
    first = _mm_xor_si128(mixPrevious(first), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(second, RoundConstant), 0xff));
    out[0] = first;
    // Shuffle 0xaa takes the substituted but unrotated word with no round constant, which AES-256
    // uses for the second half of each step.
    second = _mm_xor_si128(mixPrevious(second), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(first, 0), 0xaa));
    out[1] = second;
}

QUENLOR_AES_TARGET void expandKey(const unsigned char* key, __m128i* rounds)
{
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    // The two key halves are the first two round keys as they stand.
    rounds[0] = first;
    rounds[1] = second;
    expandStep<0x01>(first, second, rounds + 2);
    expandStep<0x02>(first, second, rounds + 4);
    expandStep<0x04>(first, second, rounds + 6);
    expandStep<0x08>(first, second, rounds + 8);
    expandStep<0x10>(first, second, rounds + 10);
    expandStep<0x20>(first, second, rounds + 12);
    // The last step makes only the first half: 14 rounds need 15 keys, 2 from the key itself plus
    // 2 from each of 6 steps plus this one.
    first = _mm_xor_si128(mixPrevious(first), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(second, 0x40), 0xff));
    rounds[14] = first;
}

QUENLOR_AES_TARGET void sealBlocks(const __m128i* rounds, __m128i& chain, unsigned char* data, std::size_t count)
{
    // The round keys are loaded once, outside the block loop.
    const __m128i k0 = rounds[0], k1 = rounds[1], k2 = rounds[2], k3 = rounds[3], k4 = rounds[4];
    const __m128i k5 = rounds[5], k6 = rounds[6], k7 = rounds[7], k8 = rounds[8], k9 = rounds[9];
    const __m128i k10 = rounds[10], k11 = rounds[11], k12 = rounds[12], k13 = rounds[13], k14 = rounds[14];
    __m128i state = chain;
    auto* block = reinterpret_cast<__m128i*>(data);
    for (std::size_t i = 0; i < count; ++i) {
        // CBC: the plaintext is xored with the previous ciphertext block (the IV for the first)
        // and with the whitening key.
        state = _mm_xor_si128(state, _mm_xor_si128(_mm_loadu_si128(block + i), k0));
        state = _mm_aesenc_si128(state, k1);
        state = _mm_aesenc_si128(state, k2);
        state = _mm_aesenc_si128(state, k3);
        state = _mm_aesenc_si128(state, k4);
        state = _mm_aesenc_si128(state, k5);
        state = _mm_aesenc_si128(state, k6);
        state = _mm_aesenc_si128(state, k7);
        state = _mm_aesenc_si128(state, k8);
        state = _mm_aesenc_si128(state, k9);
        state = _mm_aesenc_si128(state, k10);
        state = _mm_aesenc_si128(state, k11);
        state = _mm_aesenc_si128(state, k12);
        state = _mm_aesenc_si128(state, k13);
        state = _mm_aesenclast_si128(state, k14);
        // The ciphertext overwrites the plaintext and stays in state as the chain for the next
        // block.
        _mm_storeu_si128(block + i, state);
    }
    // With count 0 the chain is handed back unchanged.
    chain = state;
}

} // namespace

bool CbcSealer::available()
{
    // Checked once; a function-local static is initialised thread-safely.
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return present;
}

CbcSealer::CbcSealer(const unsigned char* key, const unsigned char* iv)
{
    // Fails before any key expansion, so an object never exists without usable instructions.
    if (!available())
        throw Poco::NotImplementedException("this processor has no AES instructions");
    expandKey(key, reinterpret_cast<__m128i*>(_rounds));
    std::memcpy(_chain, iv, sizeof _chain);
}

void CbcSealer::seal(unsigned char* data, std::size_t count)
{
    __m128i chain;
    // The chain is copied through memcpy so the byte array and the vector type do not alias.
    std::memcpy(&chain, _chain, sizeof chain);
    sealBlocks(reinterpret_cast<const __m128i*>(_rounds), chain, data, count);
    std::memcpy(_chain, &chain, sizeof chain);
}

#else

// Without the AES code the sealer is never available, so callers take the OpenSSL path.
bool CbcSealer::available() { return false; }

CbcSealer::CbcSealer(const unsigned char*, const unsigned char*)
{
    throw Poco::NotImplementedException("in-place sealing needs the x86 AES instructions");
}

// Never reached, since the constructor above always throws.
void CbcSealer::seal(unsigned char*, std::size_t) {}

#endif

namespace {
// Starts on, so sealing depends only on the processor until setEnabled(false).
std::atomic<bool> sealingWanted{true};
}

// A relaxed load is enough: the flag guards no other data, and a writer only needs to see some
// recent value.
bool CbcSealer::enabled() { return sealingWanted.load(std::memory_order_relaxed) && available(); }

void CbcSealer::setEnabled(bool enabled) { sealingWanted.store(enabled); }

CbcSealer::~CbcSealer()
{
    // OPENSSL_cleanse is used because a plain memset before destruction may be optimised away.
    OPENSSL_cleanse(_rounds, sizeof _rounds);
    OPENSSL_cleanse(_chain, sizeof _chain);
}

void CbcSealer::sealLast(unsigned char* data, std::size_t tail)
{
    // tail 5 gives pad 11: bytes 5 to 15 become 11. tail 0 gives a whole block of sixteen 16s.
    const auto pad = static_cast<unsigned char>(blockSize - tail);
    std::memset(data + tail, pad, pad);
    seal(data, 1);
}

} // namespace Quenlor
