#pragma once
// BinaryObjectReader: reads the binary form from a byte range it never reads beyond. Input that
// ends early, a text without its 0 byte or an impossible Binary length fails with
// Poco::DataFormatException; malformed UTF-8 in texts reads as "?".

#include "Protocol/ObjectReader.h"

#include <cstddef>
#include <string>

namespace Quenlor {

class BinaryObjectReader final : public ObjectReader {
public:
    // The bytes must outlive the reader.
    BinaryObjectReader(const char* data, std::size_t size) : _pos(data), _end(data + size) {}
    explicit BinaryObjectReader(const std::string& bytes) : BinaryObjectReader(bytes.data(), bytes.size()) {}
    BinaryObjectReader(std::string&&) = delete;   // the reader does not keep a copy

    int readTag() override;
    std::string readName() override;
    int32_t readInt() override;
    bool readBool() override;
    std::string readString() override;
    std::string readBinary() override;
    uint8_t readByte() override;
    double readDouble() override;

    // Bytes not read yet.
    std::size_t remaining() const { return static_cast<std::size_t>(_end - _pos); }

private:
    const unsigned char* need(std::size_t count, const char* what);
    uint32_t readBigEndian32(const char* what);

    const char* _pos;
    const char* _end;
};

// Turns each malformed UTF-8 sequence of text into "?"; well-formed text comes back unchanged.
std::string sanitiseUtf8(const char* data, std::size_t size);

} // namespace Quenlor
