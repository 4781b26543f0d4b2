#include "Protocol/BinaryObjectWriter.h"

#include <cstring>

namespace Quenlor {

void BinaryObjectWriter::writeMarker(uint8_t tag)
{
    _out.push_back(static_cast<char>(tag));
}

void BinaryObjectWriter::writeName(const std::string& name)
{
    // Written as the bytes it holds: a name with a 0 byte in it ends there when read back.
    _out.append(name.data(), name.size());
    _out.push_back('\0');
}

void BinaryObjectWriter::putTagged(uint8_t tag, const std::string& name)
{
    _out.push_back(static_cast<char>(tag));
    writeName(name);
}

void BinaryObjectWriter::putBigEndian32(uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    _out.append(bytes, 4);
}

void BinaryObjectWriter::writeInt(const std::string& name, int32_t value)
{
    putTagged(TypeTag::Int, name);
    putBigEndian32(static_cast<uint32_t>(value));
}

void BinaryObjectWriter::writeBool(const std::string& name, bool value)
{
    putTagged(TypeTag::Bool, name);
    _out.push_back(value ? '\1' : '\0');
}

void BinaryObjectWriter::writeString(const std::string& name, const std::string& value)
{
    putTagged(TypeTag::String, name);
    _out.append(value.data(), value.size());
    _out.push_back('\0');
}

void BinaryObjectWriter::writeBinary(const std::string& name, const std::string& value)
{
    putTagged(TypeTag::Binary, name);
    putBigEndian32(static_cast<uint32_t>(value.size()));
    _out.append(value.data(), value.size());
}

void BinaryObjectWriter::writeByte(const std::string& name, uint8_t value)
{
    putTagged(TypeTag::Byte, name);
    _out.push_back(static_cast<char>(value));
}

void BinaryObjectWriter::writeDouble(const std::string& name, double value)
{
    putTagged(TypeTag::Double, name);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian32(static_cast<uint32_t>(bits >> 32));
    putBigEndian32(static_cast<uint32_t>(bits));
}

} // namespace Quenlor
