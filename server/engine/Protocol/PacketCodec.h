#pragma once
// The packet codec: an Envelope to a body (marker byte, optional connection id, binary packet,
// optionally AES-256-CBC encrypted) and back.

#include "Protocol/ConnectionId.h"
#include "Protocol/Envelope.h"
#include "Protocol/PacketKeys.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quenlor {

// Body markers.
struct PacketMarker {
    static constexpr uint8_t Plain = 0;
    static constexpr uint8_t SharedKey = 1;       // encrypted; the server sends it under the connection's key
    static constexpr uint8_t ConnectionKey = 2;   // encrypted under the key of the connection id that follows
};

struct DecodedPacket {
    Envelope envelope;
    ConnectionId id;   // set only for marker 2, otherwise the null id
};

// The body bytes of env for connection id: marker 0 and the binary packet, or marker 1 and the
// packet encrypted under the connection's key.
std::string encodePacket(PacketKeys& keys, const ConnectionId& id, const Envelope& env);

// The same body as one stream frame: its 4-byte big-endian length, then the body.
std::string encodeFramedPacket(PacketKeys& keys, const ConnectionId& id, const Envelope& env);

// Reads one body. Throws Poco::DataFormatException for a body that is cut short, malformed or
// does not decrypt; exceptions of the key lookup pass through.
DecodedPacket decodePacket(PacketKeys& keys, const char* data, std::size_t size);

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits (the password proof).
std::string sha256Hex(const std::string& text);

// The fixed 16-byte initialisation vector of every encrypted body, both directions.
const unsigned char* packetInitialisationVector();

} // namespace Quenlor
