#pragma once
// Ssdp: finding devices and services on the local network with an SSDP search (M-SEARCH), as media
// players, TVs and routers answer it.

#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class Ssdp {
public:
    static constexpr const char* defaultAddress = "239.255.255.250:1900";
    static constexpr std::size_t maxResponders = 256;

    struct Search {
        std::string target = "ssdp:all";      // the ST header
        std::string address = defaultAddress; // where the search goes: the multicast group, or one device
        double timeout = 3;                   // seconds of listening, at most 30
        int mx = 2;                           // seconds a device may wait before it answers (1 to 5)
    };

    struct Responder {
        std::string address;                  // the sender's IP address
        unsigned short port = 0;
        int status = 0;
        std::string reason;
        std::vector<std::pair<std::string, std::string>> headers;   // names in lower case, in the answer's order

        // The value of a header (name in lower case), or "".
        std::string header(const std::string& name) const;
    };

    // The search datagram.
    static std::string request(const Search& search);
    // The answers that arrive within the timeout, one per distinct datagram, in arrival order.
    static std::vector<Responder> discover(const Search& search);
    // An answer datagram; false when it is not an HTTP answer.
    static bool parse(const std::string& datagram, Responder& responder);
};

} // namespace Quenlor
