#pragma once
// FrameBuffer: cuts a byte stream into frames (4-byte big-endian signed length, then the payload);
// the codec writes outgoing frames whole (encodeFramedPacket).

#include <cstddef>
#include <string>
#include <vector>

namespace Quenlor {

class FrameBuffer {
public:
    // The largest payload a peer may announce; a larger length is a protocol error.
    static constexpr std::size_t MAX_FRAME = 16u * 1024u * 1024u;

    enum class Result {
        Ok,           // frames (possibly none) were taken; an incomplete tail waits for more bytes
        Negative,     // a negative length: everything buffered was dropped, the stream goes on
        TooLarge,     // a length above MAX_FRAME: the peer must be dropped
    };

    // Appends bytes and moves every complete frame's payload into frames, in order.
    Result append(const char* data, std::size_t size, std::vector<std::string>& frames);
    std::size_t buffered() const { return _buffer.size() - _start; }
    void clear();

private:
    std::string _buffer;
    std::size_t _start = 0;   // bytes before _start are consumed
};

} // namespace Quenlor
