#pragma once
// BinaryObjectReader: reads the binary form from a byte range it never reads beyond. Input that
// ends early, a text without its 0 byte or an impossible Binary length fails with
// Poco::DataFormatException; malformed UTF-8 in texts reads as "?".

#include "Protocol/ObjectReader.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Quenlor {

class BinaryObjectReader final : public ObjectReader {
public:
    // The bytes must outlive the reader.
    BinaryObjectReader(const char* data, std::size_t size) : _pos(data), _end(data + size) {}
    explicit BinaryObjectReader(const std::string& bytes) : BinaryObjectReader(bytes.data(), bytes.size()) {}
    BinaryObjectReader(std::string&&) = delete;   // the reader does not keep a copy

    int readTag() override
    {
        if (_pos == _end)
            failEnd();
        return static_cast<unsigned char>(*_pos++);
    }
    std::string readName() override { return readString(); }
    int32_t readInt() override { return static_cast<int32_t>(readBigEndian32("an Int value")); }
    bool readBool() override { return *need(1, "a Bool value") != 0; }
    std::string readString() override;
    std::string readBinary() override;
    uint8_t readByte() override { return *need(1, "a Byte value"); }
    double readDouble() override;

    // The raw bytes of the next name, without conversion: enough to match it against known keys.
    std::string_view readRawName()
    {
        const void* zero = _pos == _end ? nullptr : std::memchr(_pos, 0, remaining());
        if (!zero)
            failUnterminated();
        const char* start = _pos;
        _pos = static_cast<const char*>(zero) + 1;
        return std::string_view(start, static_cast<std::size_t>(static_cast<const char*>(zero) - start));
    }

    // Bytes not read yet.
    std::size_t remaining() const { return static_cast<std::size_t>(_end - _pos); }

private:
    const unsigned char* need(std::size_t count, const char* what)
    {
        if (remaining() < count)
            failShort(what);
        const auto* at = reinterpret_cast<const unsigned char*>(_pos);
        _pos += count;
        return at;
    }
    uint32_t readBigEndian32(const char* what)
    {
        const unsigned char* p = need(4, what);
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
    [[noreturn]] static void failEnd();
    [[noreturn]] static void failUnterminated();
    [[noreturn]] static void failShort(const char* what);

    const char* _pos;
    const char* _end;
};

// Turns each malformed UTF-8 sequence of text into "?"; well-formed text comes back unchanged.
std::string sanitiseUtf8(const char* data, std::size_t size);

} // namespace Quenlor
