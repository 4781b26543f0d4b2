/*
 * Runs an SSDP search: one M-SEARCH datagram out, HTTP-style answers back. discover builds the
 * datagram with request and sends it from a new socket. It then polls until the deadline or until
 * maxResponders answers have arrived, dropping repeated datagrams and turning each of the rest
 * into a Responder with parse. Responder::header is a linear lookup over the headers that parse
 * stored.
 */
#include "Libs/http/Ssdp.h"

#include "Libs/http/HttpClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/MulticastSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace Quenlor {

// parse stores names in lower case, so a mixed-case name passed here never matches. With repeated
// names, the first one wins.
std::string Ssdp::Responder::header(const std::string& name) const {
    for (const auto& h : headers)
        if (h.first == name) return h.second;
    return "";
}

std::string Ssdp::request(const Search& search) {
    // An MX of 10 is sent as 5, and 0 or a negative value as 1.
    const int mx = std::clamp(search.mx, 1, 5);
    return "M-SEARCH * HTTP/1.1\r\nHOST: " + search.address + "\r\nMAN: \"ssdp:discover\"\r\nMX: " + std::to_string(mx) +
           "\r\nST: " + search.target + "\r\nUSER-AGENT: " + HttpClient::userAgent + "\r\n\r\n";
}

bool Ssdp::parse(const std::string& datagram, Responder& responder) {
    std::istringstream in(datagram);
    std::string line;
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only answers start with "HTTP/". Another host's M-SEARCH or NOTIFY datagram on the same port
    // is rejected here.
    if (line.compare(0, 5, "HTTP/") != 0) return false;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::size_t second = line.find(' ', space + 1);
    int status = 0;
    // The status is the text between the first and second space. "HTTP/1.1 200" with no reason
    // gives status 200 and an empty reason, while a non-numeric status rejects the datagram.
    if (!Poco::NumberParser::tryParse(line.substr(space + 1, second == std::string::npos ? std::string::npos : second - space - 1), status))
        return false;
    responder.status = status;
    responder.reason = second == std::string::npos ? std::string() : line.substr(second + 1);
    // Clearing the headers lets a Responder be reused without keeping old headers.
    responder.headers.clear();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        // Header lines without a colon are skipped, and the first empty line ends the headers.
        if (colon == std::string::npos) continue;
        responder.headers.emplace_back(Poco::toLower(Poco::trim(line.substr(0, colon))), Poco::trim(line.substr(colon + 1)));
    }
    return true;
}

std::vector<Ssdp::Responder> Ssdp::discover(const Search& search) {
    const Poco::Net::SocketAddress to(search.address);
    Poco::Net::MulticastSocket socket(to.family());
    // A TTL of 2 keeps multicast within a hop of the local network. A search sent to one device's
    // own address keeps the socket's default TTL.
    if (to.host().isMulticast()) socket.setTimeToLive(2);
    const std::string datagram = request(search);
    socket.sendTo(datagram.data(), static_cast<int>(datagram.size()), to);

    // NaN or infinity means 3 seconds, 45 becomes 30, and a negative value becomes 0, so the loop
    // ends before any receive.
    const double seconds = std::isfinite(search.timeout) ? std::clamp(search.timeout, 0.0, 30.0) : 3.0;
    const Poco::Timestamp end = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(seconds * 1000000);
    std::vector<Responder> responders;
    std::set<std::string> seen;
    char buffer[8192];
    for (;;) {
        const Poco::Timestamp now;
        if (now >= end || responders.size() >= maxResponders) break;
        // poll waits only for the time left, so the deadline holds however many answers arrive.
        if (!socket.poll(Poco::Timespan(end - now), Poco::Net::Socket::SELECT_READ)) break;
        Poco::Net::SocketAddress from;
        const int n = socket.receiveFrom(buffer, sizeof buffer, from);
        // A failed or empty receive just polls again until the deadline.
        if (n <= 0) continue;
        const std::string text(buffer, static_cast<std::size_t>(n));
        // Devices send each answer two or three times over UDP.
        if (!seen.insert(from.toString() + "\n" + text).second) continue;
        Responder responder;
        if (!parse(text, responder)) continue;
        responder.address = from.host().toString();
        responder.port = from.port();
        responders.push_back(std::move(responder));
    }
    return responders;
}

} // namespace Quenlor
