#pragma once
// The enumerations carried in the byte fields Packet.Action and Packet.Security.

#include <cstdint>

namespace Quenlor {

// Packet.Action: the request kind. Code 6 and codes above 11 are not handled on client connections.
enum class ActionCode : uint8_t {
    Handshake = 0,
    Authentication = 1,
    RemoteList = 2,
    Load = 3,
    Unload = 4,
    State = 5,           // from the server unprompted: an update of remote ID's controls
    Run = 7,             // from the server unprompted: a client-side action
    OneLayout = 8,
    FullSync = 9,
    CombinedHash = 10,
    CapabilityUpdate = 11,
};

// Packet.Security, set by the server in handshake and authentication answers.
enum class SecurityCode : uint8_t {
    Encrypted = 0,             // authenticated; from now on packets are encrypted
    Open = 1,                  // handshake: no password needed; authentication: authenticated, no encryption
    Failed = 2,                // authentication failed
    PasswordRequired = 3,      // handshake: a password is required
    UserPasswordRequired = 4,  // handshake: a user name and password are required
};

// A byte field that was converted from a text matching no code.
constexpr uint8_t UnknownCode = 129;

constexpr uint8_t toByte(ActionCode code) { return static_cast<uint8_t>(code); }
constexpr uint8_t toByte(SecurityCode code) { return static_cast<uint8_t>(code); }

} // namespace Quenlor
