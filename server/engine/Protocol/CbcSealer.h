#pragma once
// CbcSealer: AES-256-CBC encryption in place, a few blocks at a time, so that a body can be
// sealed while it is still being written. Each call continues the chain of the one before.
//
// The processor's AES instructions do the rounds; the chain of one body is serial, so most of
// the time between two blocks the processor waits for the round before. The record writer fills
// those waits when it calls seal() as it goes: written bytes are encrypted where they lie while
// the next ones are written. Where the processor has no AES instructions, available() is false
// and the codec encrypts the finished body through OpenSSL instead.

#include <cstddef>
#include <cstdint>

namespace Quenlor {

class CbcSealer {
public:
    static constexpr std::size_t blockSize = 16;

    // True when this processor has the AES instructions the sealer needs.
    static bool available();
    // available(), unless sealing was turned off (tests and diagnostics compare both paths).
    static bool enabled();
    static void setEnabled(bool enabled);

    // key: the 32-byte AES-256 key; iv: the 16-byte initialisation vector. Requires available().
    CbcSealer(const unsigned char* key, const unsigned char* iv);
    ~CbcSealer();   // wipes the round keys
    CbcSealer(const CbcSealer&) = delete;
    CbcSealer& operator=(const CbcSealer&) = delete;

    // Encrypts count whole blocks at data in place, continuing the chain.
    void seal(unsigned char* data, std::size_t count);

    // Appends the padding (1 to 16 bytes of its own length) to the last partial block at data,
    // which holds tail bytes (0 to 15) and has room for a whole block, and encrypts it.
    void sealLast(unsigned char* data, std::size_t tail);

private:
    alignas(16) unsigned char _rounds[15][16];
    alignas(16) unsigned char _chain[16];
};

} // namespace Quenlor
