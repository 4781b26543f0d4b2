/*
 * Builds a PNG file in memory from a screen image's packed RGB bytes. encode checks the size, puts
 * filter byte 0 before each row, deflates all rows with zlib at level 6, and writes the signature
 * followed by the IHDR, IDAT and IEND chunks. chunk frames each of these with a big-endian length
 * and a CRC, and both numbers are written through put32.
 */
#include "Libs/screen/PngEncoder.h"

#include <Poco/Exception.h>

#include <zlib.h>

#include <cstdint>

namespace Quenlor {

namespace {

// Most significant byte first, as PNG stores its numbers: 13 becomes the bytes 00 00 00 0D.
void put32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* typed = reinterpret_cast<const Bytef*>(out.data() + start);
    // The CRC starts at start, so it covers the four type bytes and the data but not the length
    // before them.
    put32(out, static_cast<std::uint32_t>(crc32(0L, typed, static_cast<uInt>(out.size() - start))));
}

} // namespace

std::string PngEncoder::encode(const Platform::ScreenImage& image) {
    const auto width = static_cast<std::size_t>(image.width);
    const auto height = static_cast<std::size_t>(image.height);
    // The byte count must match exactly: a 2 by 3 picture needs 2*3*3 = 18 bytes. An empty picture
    // is rejected as well.
    if (image.width < 1 || image.height < 1 || image.rgb.size() != width * height * 3)
        throw Poco::InvalidArgumentException("no picture to encode");

    // Every row starts with its filter type; 0 keeps the bytes as they are.
    std::string rows;
    rows.reserve(height * (1 + width * 3));
    for (std::size_t row = 0; row < height; ++row) {
        rows += '\0';
        rows.append(reinterpret_cast<const char*>(image.rgb.data() + row * width * 3), width * 3);
    }
    // compressBound gives the worst-case size for the buffer. compress2 then replaces packedSize
    // with the real length, which the resize keeps.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), 6) != Z_OK)
        throw Poco::IOException("cannot compress the picture");
    packed.resize(packedSize);

    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header += '\x08';   // bits per channel
    header += '\x02';   // RGB
    header += '\0';     // deflate
    header += '\0';     // filters per row
    header += '\0';     // not interlaced

    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", std::string());
    return out;
}

} // namespace Quenlor
