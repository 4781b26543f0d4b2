// The owner of a loopback connection's far end, read from the kernel's socket table. Each line of
// /proc/net/tcp names a socket by "local_address rem_address" (the IPv4 address as the kernel prints
// its network-order word, a colon, the port in hex) and carries the owner's uid in the eighth column.
// The peer's socket is the one whose local end is the peer address and whose remote end is ours.

#include "platform/PeerCredentials.h"

#include <Poco/NumberParser.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace Quenlor::Platform {

namespace {

std::optional<std::string> endpoint(const std::string& address, unsigned short port) {
    in_addr raw{};
    if (inet_pton(AF_INET, address.c_str(), &raw) != 1) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof(text), "%08X:%04X", static_cast<unsigned>(raw.s_addr), static_cast<unsigned>(port));
    return std::string(text);
}

class ProcPeerCredentials : public PeerCredentials {
public:
    std::optional<unsigned> socketOwner(const std::string& peerAddress, unsigned short peerPort, const std::string& localAddress,
                                        unsigned short localPort) override {
        const auto peer = endpoint(peerAddress, peerPort);
        const auto local = endpoint(localAddress, localPort);
        if (!peer || !local) return std::nullopt;
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);   // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, own, remote, state, queues, timer, retransmits, uid;
            if (!(fields >> slot >> own >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            if (own != *peer || remote != *local) continue;
            unsigned value = 0;
            if (Poco::NumberParser::tryParseUnsigned(uid, value)) return value;
        }
        return std::nullopt;
    }

    unsigned currentUser() override { return static_cast<unsigned>(geteuid()); }

    std::optional<unsigned> userId(const std::string& name) override {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
        return static_cast<unsigned>(found->pw_uid);
    }
};

} // namespace

std::unique_ptr<PeerCredentials> PeerCredentials::create() { return std::make_unique<ProcPeerCredentials>(); }

} // namespace Quenlor::Platform
