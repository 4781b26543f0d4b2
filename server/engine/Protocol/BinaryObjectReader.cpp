#include "Protocol/BinaryObjectReader.h"
#include "Protocol/ObjectWriter.h"

#include <Poco/Exception.h>

#include <cstring>

namespace Quenlor {

namespace {

// Checks the UTF-8 sequence at p (n bytes available). Returns its length when well formed;
// otherwise 0, with bad set to the length of the malformed part (its longest valid-looking
// start, at least one byte), which becomes one "?".
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t n, std::size_t& bad)
{
    bad = 1;
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;   // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;           // no overlong forms
        if (c == 0xED) high = 0x9F;          // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;          // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool ok = i < n && (i == 1 ? (p[i] >= low && p[i] <= high) : (p[i] & 0xC0) == 0x80);
        if (!ok)
            return 0;
        bad = i + 1;
    }
    return length;
}

} // namespace

std::string sanitiseUtf8(const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0, bad = 0;
    // Most texts are ASCII or well formed and are returned as they are.
    while (i < size) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(bytes + i, size - i, bad);
        if (length == 0)
            break;
        i += length;
    }
    if (i == size)
        return std::string(data, size);

    std::string result(data, i);
    while (i < size) {
        const std::size_t length = utf8SequenceLength(bytes + i, size - i, bad);
        if (length == 0) {
            result.push_back('?');
            i += bad;
        } else {
            result.append(data + i, length);
            i += length;
        }
    }
    return result;
}

void BinaryObjectReader::failEnd()
{
    throw Poco::DataFormatException("packet ends before its End tag");
}

void BinaryObjectReader::failUnterminated()
{
    throw Poco::DataFormatException("text without its terminating 0 byte");
}

void BinaryObjectReader::failShort(const char* what)
{
    throw Poco::DataFormatException(std::string("packet ends inside ") + what);
}

std::string BinaryObjectReader::readString()
{
    // The text can never be longer than what is left of the input.
    const std::string_view raw = readRawName();
    return sanitiseUtf8(raw.data(), raw.size());
}

std::string BinaryObjectReader::readBinary()
{
    const int32_t length = static_cast<int32_t>(readBigEndian32("a Binary length"));
    if (length < 0)
        throw Poco::DataFormatException("negative Binary length " + std::to_string(length));
    // Checked before allocating: a length beyond the input cannot be satisfied.
    const char* start = reinterpret_cast<const char*>(need(static_cast<std::size_t>(length), "a Binary value"));
    return std::string(start, static_cast<std::size_t>(length));
}

double BinaryObjectReader::readDouble()
{
    const uint64_t high = readBigEndian32("a Double value");
    const uint64_t low = readBigEndian32("a Double value");
    const uint64_t bits = (high << 32) | low;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace Quenlor
