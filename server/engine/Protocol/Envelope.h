#pragma once
// Envelope: a packet plus whether its body is (to be) encrypted.

#include "Protocol/Packet.h"

namespace Quenlor {

struct Envelope {
    Packet packet;
    bool encrypted = false;   // sending: encrypt the body; receiving: the body was encrypted
};

} // namespace Quenlor
