/*
 * Answers discovery datagrams: readable() reads one datagram, accepts it only when it equals
 * probe() byte for byte, and sends reply() back to the sender's address. Both messages start with
 * a 10-byte pattern repeated three times. The reply then carries the host name, the TCP port, a
 * security flag byte, the configured hardware address, the UDP port, a users-mode flag byte and
 * the WAN address, and each text ends in a NUL byte.
 */
#include "Interface/DiscoveryInterface.h"

#include "Config/EngineConfig2.h"
#include "Interface/TransportHost.h"

#include <Poco/Environment.h>

namespace Quenlor {

namespace {

// Builds the 30-byte prefix of both messages: the 10 bytes are copied as they are, NUL bytes
// included, three times over.
std::string repeated(const unsigned char (&pattern)[10]) {
    std::string one(reinterpret_cast<const char*>(pattern), 10);
    return one + one + one;
}

const unsigned char PROBE_PATTERN[10] = {0x36, 0x4E, 0x20, 0x54, 0x7C, 0x2D, 0x41, 0x72, 0x2D, 0x41};
const unsigned char REPLY_PATTERN[10] = {0x29, 0x2D, 0x62, 0x40, 0x20, 0x68, 0x29, 0x14, 0x29, 0x69};

} // namespace

DiscoveryInterface::DiscoveryInterface(TransportHost& host)
    : DatagramInterface(host, "Discovery", {"discovery", "interfaces.ad.enable", "interfaces.ad.port", true}) {}

DiscoveryInterface::~DiscoveryInterface() { stop(); }

const std::string& DiscoveryInterface::probe() {
    // Built once on the first call and shared after that; it depends on no configuration.
    static const std::string p = repeated(PROBE_PATTERN);
    return p;
}

std::string DiscoveryInterface::reply() const {
    const EngineConfig2& config = _host.config();
    const int mode = config.securityMode();
    std::string r = repeated(REPLY_PATTERN);
    auto text = [&r](const std::string& s) {
        r += s;
        r.push_back('\0');
    };
    text(Poco::Environment::nodeName());
    text(std::to_string(config.getInt("interfaces.tcp.port")));
    // The first flag byte is 1 for any security mode other than none; the second, below, is 1 only
    // in users mode, so users mode sets both.
    r.push_back(mode != EngineConfig2::SECURITY_NONE ? 1 : 0);
    text(config.discoveryMac());
    text(std::to_string(config.getInt("interfaces.udp.port")));
    r.push_back(mode == EngineConfig2::SECURITY_USERS ? 1 : 0);
    text(_host.wanAddress());
    // The cut can drop the end of the WAN address and its closing NUL byte.
    if (r.size() > 1024) r.resize(1024);
    return r;
}

void DiscoveryInterface::readable() {
    try {
        auto socket = this->socket();
        if (!socket) return;
        char data[1024];
        Poco::Net::SocketAddress sender;
        const int n = socket->receiveFrom(data, sizeof(data), sender);
        // A zero or negative count stops the whole interface, not just this datagram.
        if (n <= 0) {
            _logger.error("discovery invalid data length");
            stopWorking("Invalid data length");
            return;
        }
        // Anything but an exact 30-byte probe is ignored with no answer and no log, so a longer
        // datagram that begins with the probe is dropped too.
        if (static_cast<std::size_t>(n) != probe().size() || probe().compare(0, probe().size(), data, static_cast<std::size_t>(n)) != 0) return;
        _logger.information("discovery request from " + sender.toString());
        const std::string answer = reply();
        socket->sendTo(answer.data(), static_cast<int>(answer.size()), sender);
    } catch (const Poco::Exception& e) {
        _logger.error("discovery read exception: " + e.displayText());
        stopWorking(e.displayText());
    }
}

} // namespace Quenlor
