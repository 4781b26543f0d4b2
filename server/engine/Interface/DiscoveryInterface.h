#pragma once
// DiscoveryInterface: answers the LAN broadcast probe on interfaces.ad.port with the server's name,
// ports, security flags, hardware address and WAN address.

#include "Interface/DatagramInterface.h"

#include <string>

namespace Quenlor {

class DiscoveryInterface : public DatagramInterface {
public:
    explicit DiscoveryInterface(TransportHost& host);
    ~DiscoveryInterface() override;

    // The 30-byte probe, and the reply the server gives now (cut at 1024 bytes).
    static const std::string& probe();
    std::string reply() const;

protected:
    void readable() override;
};

} // namespace Quenlor
