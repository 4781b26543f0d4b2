#pragma once
// ConnectBanner: what the interactive program prints once it runs, so a phone on the same network
// connects at once: the browser client's address on each LAN address, and a QR code of it.

#include "QrCode.h"

#include <string>
#include <vector>

namespace Quenlor {

struct ConnectBannerInput {
    std::vector<std::string> lanAddresses;   // IPv4 texts, in the order to show
    int httpPort = 9510;
    bool httpStarted = true;                 // the HTTP interface is listening
    bool webClientEnabled = true;            // interfaces.web.enable
    bool utf8 = false;                       // the terminal takes UTF-8: QR codes are drawn
    QrTextStyle style = QrTextStyle::Colour;
};

// Whether text in the user's locale is UTF-8, from the variables the C library reads (LC_ALL, then
// LC_CTYPE, then LANG: the first one set and not empty decides; null for an unset one).
bool localeIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// "http://<address>:<port>/client/"
std::string clientUrl(const std::string& address, int port);

// The text to print: one line per address with its URL and, when utf8, the QR code of each (of the
// first address only when there are more than two, to keep the screen readable).
std::string connectBanner(const ConnectBannerInput& input);

} // namespace Quenlor
