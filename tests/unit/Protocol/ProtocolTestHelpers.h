/*
 * Test helpers that turn spaced hex text into bytes and back, and that pass a Packet through
 * BinaryObjectWriter or BinaryObjectReader in one call. handshakeExample and its hex give the
 * 60-byte reference form shared by the codec and record tests.
 */
#pragma once
// Small helpers for the protocol tests: hex texts and one-call binary round trips.

#include "Protocol/BinaryObjectReader.h"
#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/Packet.h"

#include <cctype>
#include <string>

namespace Quenlor::Test {

// "01 08 41" (spaces optional) to bytes.
inline std::string fromHex(const std::string& hex)
{
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        // Letters are lower-cased first, so "0A" and "0a" both give 10.
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // Two digits make one byte, the high digit times 16 plus the low one: "4C" gives 4 *
            // 16 + 12 = 76. A lone trailing digit is dropped.
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

inline std::string toHex(const std::string& bytes)
{
    // Upper-case pairs separated by single spaces; tests apply toHex to both sides, so the spacing
    // in expected texts does not matter.
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        if (!hex.empty())
            hex.push_back(' ');
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

inline std::string binaryOf(const Packet& packet)
{
    std::string bytes;
    BinaryObjectWriter writer(bytes);
    packet.writePacket(writer);
    return bytes;
}

inline Packet packetFromBinary(const std::string& bytes)
{
    Packet packet;
    BinaryObjectReader reader(bytes);
    packet.readPacket(reader);
    return packet;
}

// The handshake request of the worked example: Action 0, Version 10, Capabilities{Fast}, Source "Phone".
inline Packet handshakeExample()
{
    Packet packet;
    packet.action.set(0);
    packet.version.set(10);
    packet.capabilities.mutate().fast.set(true);
    packet.source.set("Phone");
    return packet;
}

inline const char* handshakeExampleHex()
{
    // The pieces join with no space between them, which fromHex accepts since it pairs digits
    // regardless of spaces.
    return "01"
           "08 41 63 74 69 6F 6E 00 00"
           "03 56 65 72 73 69 6F 6E 00 00 00 00 0A"
           "02 43 61 70 61 62 69 6C 69 74 69 65 73 00"
           "04 46 61 73 74 00 01"
           "00"
           "05 53 6F 75 72 63 65 00 50 68 6F 6E 65 00"
           "00";
}

} // namespace Quenlor::Test
