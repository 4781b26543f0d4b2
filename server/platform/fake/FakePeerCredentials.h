#pragma once
// Peer credentials for tests: every peer belongs to one set user; names resolve from a table.

#include "platform/PeerCredentials.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Quenlor::Platform {

class FakePeerCredentials : public PeerCredentials {
public:
    // peerUser: the owner of every peer socket; self: this process's user.
    FakePeerCredentials(unsigned peerUser, unsigned self);

    void setPeerUser(std::optional<unsigned> user);
    void addUser(const std::string& name, unsigned id);
    // The number of lookups made.
    int lookups() const { return _lookups; }

    std::optional<unsigned> socketOwner(const std::string& peerAddress, unsigned short peerPort, const std::string& localAddress,
                                        unsigned short localPort) override;
    unsigned currentUser() override { return _self; }
    std::optional<unsigned> userId(const std::string& name) override;

private:
    mutable std::mutex _mutex;
    std::optional<unsigned> _peerUser;
    unsigned _self;
    std::map<std::string, unsigned> _users;
    std::atomic<int> _lookups{0};
};

} // namespace Quenlor::Platform
