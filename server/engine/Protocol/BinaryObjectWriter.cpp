/*
 * Appends the binary record stream to a caller's string: each entry is a one-byte tag, its name
 * ending in a NUL, then the value's bytes. Every write goes through extend, which moves length()
 * and grows the string. In the exact mode the string is resized to length() on every call. In the
 * Reuse mode it at least doubles when too small and never shrinks, so its size can run ahead of
 * length(). Numbers are stored big-endian; a double is stored as its 64-bit pattern, high word
 * first.
 */
#include "Protocol/BinaryObjectWriter.h"

#include <algorithm>
#include <cstring>

namespace Quenlor {

char* BinaryObjectWriter::extend(std::size_t count)
{
    const std::size_t at = _length;
    if (_exact)
        _out.resize(at + count);
    else if (_out.size() < at + count)
        _out.resize(std::max(_out.size() * 2, at + count));
    _length = at + count;
    // The pointer is only good until the next extend or setLength, since a resize may move the
    // string's storage.
    return &_out[at];
}

void BinaryObjectWriter::setLength(std::size_t length)
{
    _length = length;
    // In the Reuse mode only the length moves; bytes past it stay in the buffer and are simply not
    // counted.
    if (_exact)
        _out.resize(length);
}

void BinaryObjectWriter::writeMarker(uint8_t tag)
{
    *extend(1) = static_cast<char>(tag);
}

void BinaryObjectWriter::writeName(const std::string& name)
{
    // Written as the bytes it holds: a name with a 0 byte in it ends there when read back.
    char* p = extend(name.size() + 1);
    std::memcpy(p, name.data(), name.size());
    p[name.size()] = '\0';
}

void BinaryObjectWriter::putTagged(uint8_t tag, const std::string& name)
{
    writeMarker(tag);
    writeName(name);
}

void BinaryObjectWriter::putBigEndian32(uint32_t value)
{
    char* p = extend(4);
    p[0] = static_cast<char>(value >> 24);
    p[1] = static_cast<char>(value >> 16);
    p[2] = static_cast<char>(value >> 8);
    p[3] = static_cast<char>(value);
}

void BinaryObjectWriter::writeInt(const std::string& name, int32_t value)
{
    putTagged(TypeTag::Int, name);
    // The cast keeps the two's-complement bits: -1 goes out as FF FF FF FF.
    putBigEndian32(static_cast<uint32_t>(value));
}

void BinaryObjectWriter::writeBool(const std::string& name, bool value)
{
    putTagged(TypeTag::Bool, name);
    *extend(1) = value ? '\1' : '\0';
}

void BinaryObjectWriter::writeString(const std::string& name, const std::string& value)
{
    putTagged(TypeTag::String, name);
    // The value is written like a name, so it too is cut at its first 0 byte when read back.
    writeName(value);
}

void BinaryObjectWriter::writeBinary(const std::string& name, const std::string& value)
{
    putTagged(TypeTag::Binary, name);
    // The length prefix lets binary data hold any bytes, 0 included, unlike names and strings.
    putBigEndian32(static_cast<uint32_t>(value.size()));
    if (!value.empty())
        std::memcpy(extend(value.size()), value.data(), value.size());
}

void BinaryObjectWriter::writeByte(const std::string& name, uint8_t value)
{
    putTagged(TypeTag::Byte, name);
    *extend(1) = static_cast<char>(value);
}

void BinaryObjectWriter::writeDouble(const std::string& name, double value)
{
    putTagged(TypeTag::Double, name);
    uint64_t bits = 0;
    // Copying the bits avoids aliasing the double; 1.0 has the pattern 0x3FF0000000000000 and goes
    // out as 3F F0 00 00 00 00 00 00.
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian32(static_cast<uint32_t>(bits >> 32));
    putBigEndian32(static_cast<uint32_t>(bits));
}

} // namespace Quenlor
