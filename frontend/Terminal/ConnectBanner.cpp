/*
 * Builds the connect text from a ConnectBannerInput. A switched-off client, an HTTP interface that
 * did not start, and a missing LAN address each get a short message of their own. Otherwise there
 * is one client URL per LAN address plus the local web manager URL, followed on UTF-8 terminals by
 * QR codes drawn through QrCode.
 */
#include "ConnectBanner.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

namespace Quenlor {

bool localeIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    for (const char* value : {lcAll, lcCtype, lang}) {
        // Unset and empty variables are skipped, and the first set one decides even if it is not
        // UTF-8: LC_ALL=C with LANG=en_US.UTF-8 gives false.
        if (!value || !*value) continue;
        const std::string name = Poco::toLower(std::string(value));
        return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
    }
    return false;
}

std::string clientUrl(const std::string& address, int port) {
    return "http://" + address + ":" + std::to_string(port) + "/client/";
}

std::string connectBanner(const ConnectBannerInput& input) {
    // The checks run in order (client switched off, HTTP not started, no address), each returning
    // early.
    if (!input.webClientEnabled) return "The browser client is switched off (interfaces.web.enable).\n";
    if (!input.httpStarted)
        return "The browser client is not reachable: the HTTP interface did not start on port " +
               std::to_string(input.httpPort) + " (see the log).\n";
    const std::string manager = "Web manager on this machine: http://localhost:" + std::to_string(input.httpPort) + "/web/\n";
    if (input.lanAddresses.empty())
        return "No LAN address found: connect a phone to the same network as this machine.\n" + manager;
    std::string out = "Connect a phone on the same network: open\n";
    for (const auto& address : input.lanAddresses) out += "  " + clientUrl(address, input.httpPort) + "\n";
    out += manager;
    if (!input.utf8) return out;
    // One QR code for each address when there are up to two, and only the first when there are
    // three or more: 2 addresses give 2 codes, 3 give 1.
    const size_t codes = input.lanAddresses.size() > 2 ? 1 : input.lanAddresses.size();
    for (size_t i = 0; i < codes; ++i) {
        const std::string url = clientUrl(input.lanAddresses[i], input.httpPort);
        try {
            out += "\n" + url + "\n" + drawQrCode(QrCode::encode(url), input.style);
        } catch (const Poco::Exception& e) {
            // An address whose code cannot be made gets a note in its place, and the rest of the
            // banner still prints.
            out += "(no QR code: " + e.displayText() + ")\n";
        }
    }
    return out;
}

} // namespace Quenlor
