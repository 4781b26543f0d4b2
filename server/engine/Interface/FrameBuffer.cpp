/*
 * Reassembles length-prefixed frames from stream bytes. append adds the bytes to one string and
 * takes complete frames from the read offset _start. It then erases the consumed prefix, so the
 * next call starts at offset zero.
 */
#include "Interface/FrameBuffer.h"

#include <cstdint>

namespace Quenlor {

FrameBuffer::Result FrameBuffer::append(const char* data, std::size_t size, std::vector<std::string>& frames) {
    _buffer.append(data, size);
    Result result = Result::Ok;
    while (_buffer.size() - _start >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(_buffer.data() + _start);
        // The four bytes are read big-endian and taken as signed, so a first byte of 0x80 or more
        // gives a negative length.
        const int32_t length = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
        if (length < 0) {
            clear();
            return Result::Negative;
        }
        if (static_cast<std::size_t>(length) > MAX_FRAME) {
            clear();
            return Result::TooLarge;
        }
        // The header is here but the payload is not complete, so the header stays for the next
        // call. For example, 00 00 00 05 followed by 3 bytes waits for 2 more.
        if (_buffer.size() - _start - 4 < static_cast<std::size_t>(length)) break;
        frames.emplace_back(_buffer, _start + 4, static_cast<std::size_t>(length));
        _start += 4 + static_cast<std::size_t>(length);
    }
    // Keep only the incomplete tail.
    if (_start == _buffer.size()) {
        _buffer.clear();
        _start = 0;
    } else if (_start > 0) {
        _buffer.erase(0, _start);
        _start = 0;
    }
    // Gives memory back after a large frame once little is left in the buffer.
    if (_buffer.capacity() > 65536 && _buffer.size() < 4096) _buffer.shrink_to_fit();
    return result;
}

void FrameBuffer::clear() {
    _buffer.clear();
    _buffer.shrink_to_fit();
    _start = 0;
}

} // namespace Quenlor
