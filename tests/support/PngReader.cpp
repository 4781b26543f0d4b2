/*
 * Decodes a PNG limited to 8-bit RGB without interlacing into tightly packed RGB bytes. read()
 * walks the chunks and checks each CRC with zlib. It joins the IDAT data, inflates it to the
 * filtered rows, then undoes each row's filter using the row above. at() reads a pixel from the
 * result.
 */
#include "support/PngReader.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace Quenlor::Test {

namespace {

std::uint32_t get32(const std::string& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) throw std::runtime_error("PNG ends early");
    // Big-endian, as every PNG integer is. Bytes are widened through uint8_t so that high bytes do
    // not sign-extend.
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

int paeth(int a, int b, int c) {
    // The Paeth predictor picks the neighbour nearest to a + b - c, with ties going to a, then b.
    // For a=10, b=20, c=15: p=15, pa=5, pb=5, pc=0, so c wins.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

} // namespace

std::uint32_t PngPicture::at(int x, int y) const {
    // Three bytes per pixel, row by row. vector::at throws for an index past the buffer.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t(rgb.at(i)) << 16) | (std::uint32_t(rgb.at(i + 1)) << 8) | rgb.at(i + 2);
}

PngPicture PngReader::read(const std::string& bytes) {
    // Input shorter than the eight signature bytes does not match either.
    if (bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) throw std::runtime_error("not a PNG signature");
    PngPicture picture;
    std::string packed;
    bool ended = false;
    // Each chunk is length, type, data and CRC, 12 bytes plus its data. A file with no IEND runs
    // into "PNG ends early".
    for (std::size_t at = 8; !ended;) {
        const std::uint32_t length = get32(bytes, at);
        if (at + 12 + length > bytes.size()) throw std::runtime_error("PNG chunk ends early");
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        // The CRC covers the type and the data but not the length.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), static_cast<uInt>(length + 4)));
        if (crc != get32(bytes, at + 8 + length)) throw std::runtime_error("bad CRC in chunk " + type);
        if (type == "IHDR") {
            picture.width = static_cast<int>(get32(data, 0));
            picture.height = static_cast<int>(get32(data, 4));
            // Byte 8 is the bit depth, byte 9 the colour type (2 for RGB) and byte 12 the
            // interlace method.
            if (data.size() != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0)
                throw std::runtime_error("not an 8-bit RGB PNG without interlacing");
        } else if (type == "IDAT") {
            // All IDAT chunks together form one zlib stream.
            packed += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    // Each row is one filter byte plus its pixels. For width 4 and height 2 this is (12 + 1) * 2 =
    // 26 bytes.
    uLongf size = static_cast<uLongf>((stride + 1) * picture.height);
    std::string rows(size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(&rows[0]), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        size != rows.size())
        throw std::runtime_error("PNG data does not inflate to its rows");
    picture.rgb.resize(stride * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const int filter = std::uint8_t(rows[y * (stride + 1)]);
        const auto* in = reinterpret_cast<const std::uint8_t*>(rows.data() + y * (stride + 1) + 1);
        std::uint8_t* out = picture.rgb.data() + y * stride;
        // The row above is read from the output already decoded, and the first row uses zeros for
        // it.
        const std::uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // a is the same channel one pixel to the left, b the byte above, and c the byte
            // above-left; each is 0 outside the picture.
            const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = (up && i >= 3) ? up[i - 3] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default: throw std::runtime_error("unknown PNG row filter");
            }
            // The sum wraps modulo 256, which filter decoding relies on.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    return picture;
}

} // namespace Quenlor::Test
