#pragma once
// PeerCredentials: which local user owns the other end of a loopback TCP connection, so the agent
// link accepts only trays of users allowed to run remotes for the service.
// Linux: the kernel's socket table (/proc/net/tcp); the fake answers with a set user id.

#include <memory>
#include <optional>
#include <string>

namespace Quenlor::Platform {

class PeerCredentials {
public:
    virtual ~PeerCredentials();

    // The user id owning the socket bound to peerAddress:peerPort and connected to
    // localAddress:localPort (both IPv4 text), or nothing when no such socket is found.
    virtual std::optional<unsigned> socketOwner(const std::string& peerAddress, unsigned short peerPort,
                                                const std::string& localAddress, unsigned short localPort) = 0;
    // The user id of this process.
    virtual unsigned currentUser() = 0;
    // The user id of a user name, nothing when unknown.
    virtual std::optional<unsigned> userId(const std::string& name) = 0;

    // The implementation for the running system.
    static std::unique_ptr<PeerCredentials> create();
};

} // namespace Quenlor::Platform
