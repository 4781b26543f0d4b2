#pragma once
// PacketKeys: where the packet codec finds its key texts (the Manager implements it).

#include "Protocol/ConnectionId.h"

#include <string>

namespace Quenlor {

class PacketKeys {
public:
    virtual ~PacketKeys();
    // The connection's key text (its proved password, prefixed by the user name when there is
    // one); the empty text for an unknown connection.
    virtual std::string getCryptoKeyForConnection(const ConnectionId& id) = 0;
    // The shared password that marker-1 bodies from clients are encrypted with.
    virtual std::string securityPassword() = 0;
};

} // namespace Quenlor
