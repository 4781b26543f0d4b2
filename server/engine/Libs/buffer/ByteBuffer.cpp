/*
 * Holds the byte storage and read position behind a script's Buffer. Writes append at the end and
 * never move the position. Each read first checks through need that enough unread bytes remain,
 * and only then takes them and advances, so a failed read changes nothing. Floats and doubles go
 * through the integer code as their bit patterns.
 */
#include "Libs/buffer/ByteBuffer.h"

#include <Poco/Exception.h>

#include <cstring>

namespace Quenlor {

void ByteBuffer::setPosition(std::size_t position) {
    // The position may equal the length, which means nothing is left to read.
    if (position > _bytes.size())
        throw Poco::RangeException("position " + std::to_string(position) + " is beyond the length " +
                                   std::to_string(_bytes.size()));
    _position = position;
}

void ByteBuffer::clear() {
    _bytes.clear();
    _position = 0;
}

void ByteBuffer::compact() {
    // With 10 bytes and position 4, the 6 unread bytes remain and are read again from 0.
    _bytes.erase(0, _position);
    _position = 0;
}

void ByteBuffer::writeUnsigned(std::uint64_t value, int width, Order order) {
    char bytes[8];
    for (int i = 0; i < width; ++i) {
        const auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
        // Byte i holds bits 8i..8i+7 and is stored at i for little-endian or mirrored for
        // big-endian. 0x0102 in width 2 becomes 01 02 big-endian and 02 01 little-endian.
        bytes[order == Order::Little ? i : width - 1 - i] = byte;
    }
    _bytes.append(bytes, static_cast<std::size_t>(width));
}

void ByteBuffer::writeFloat(float value, Order order) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeUnsigned(bits, 4, order);
}

void ByteBuffer::writeDouble(double value, Order order) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeUnsigned(bits, 8, order);
}

void ByteBuffer::need(std::size_t count, const char* what) const {
    // The message reads, for example, "readint32 needs 4 bytes, 2 left".
    if (count > available())
        throw Poco::RangeException(std::string(what) + " needs " + std::to_string(count) + (count == 1 ? " byte, " : " bytes, ") +
                                   std::to_string(available()) + " left");
}

std::string ByteBuffer::read(std::size_t count, const char* what) {
    need(count, what);
    std::string out = _bytes.substr(_position, count);
    _position += count;
    return out;
}

std::uint64_t ByteBuffer::readUnsigned(int width, Order order, const char* what) {
    need(static_cast<std::size_t>(width), what);
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        // Uses the same indexing as writeUnsigned, so a value written and read with the same width
        // and order comes back unchanged.
        const auto byte = static_cast<unsigned char>(_bytes[_position + (order == Order::Little ? i : width - 1 - i)]);
        value |= static_cast<std::uint64_t>(byte) << (8 * i);
    }
    _position += static_cast<std::size_t>(width);
    return value;
}

float ByteBuffer::readFloat(Order order, const char* what) {
    const auto bits = static_cast<std::uint32_t>(readUnsigned(4, order, what));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double ByteBuffer::readDouble(Order order, const char* what) {
    const std::uint64_t bits = readUnsigned(8, order, what);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool ByteBuffer::readLine(std::string& line) {
    const std::size_t end = _bytes.find('\n', _position);
    if (end == std::string::npos) return false;
    std::size_t cut = end;
    // A "\r" is dropped only when it is an unread byte just before the "\n"; the position then
    // moves past the "\n".
    if (cut > _position && _bytes[cut - 1] == '\r') --cut;
    line = _bytes.substr(_position, cut - _position);
    _position = end + 1;
    return true;
}

std::string ByteBuffer::readTerminated(const char* what) {
    const std::size_t end = _bytes.find('\0', _position);
    // With no zero byte ahead, nothing is read and the position stays where it was.
    if (end == std::string::npos) throw Poco::RangeException(std::string(what) + " finds no terminating zero byte");
    std::string out = _bytes.substr(_position, end - _position);
    _position = end + 1;
    return out;
}

std::string ByteBuffer::hex(const std::string& separator) const {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(_bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < _bytes.size(); ++i) {
        if (i > 0) out += separator;
        const auto byte = static_cast<unsigned char>(_bytes[i]);
        // The high nibble comes first: bytes 0x01 0xff with separator ":" give "01:ff".
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

} // namespace Quenlor
