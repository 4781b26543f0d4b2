#include "platform/fake/FakePeerCredentials.h"

namespace Quenlor::Platform {

// The peer user starts set, so every socketOwner() call answers it until setPeerUser() changes it.
FakePeerCredentials::FakePeerCredentials(unsigned peerUser, unsigned self) : _peerUser(peerUser), _self(self) {}

void FakePeerCredentials::setPeerUser(std::optional<unsigned> user) {
    std::lock_guard<std::mutex> lock(_mutex);
    _peerUser = user;
}

void FakePeerCredentials::addUser(const std::string& name, unsigned id) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Adding a name twice replaces its id.
    _users[name] = id;
}

std::optional<unsigned> FakePeerCredentials::socketOwner(const std::string&, unsigned short, const std::string&, unsigned short) {
    // The counter is atomic, so it is bumped outside the lock. It counts every call, including
    // calls that return no user.
    ++_lookups;
    std::lock_guard<std::mutex> lock(_mutex);
    return _peerUser;
}

std::optional<unsigned> FakePeerCredentials::userId(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _users.find(name);
    // Names never added resolve to no user rather than an error.
    if (it == _users.end()) return std::nullopt;
    return it->second;
}

} // namespace Quenlor::Platform
