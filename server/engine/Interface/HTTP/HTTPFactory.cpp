/*
 * Picks a handler for each request by its first path segment. Oversized headers get 431, and
 * "extension" in any case goes to the extension endpoint. "client" goes to the browser client when
 * it is enabled. Everything else goes to the system or manager pages, but only when the manager is
 * enabled and the peer is local or remote management is allowed. The host's own addresses are
 * resolved once, at construction, and decide the local check unless the interface supplies its own
 * rule.
 */
#include "Interface/HTTP/HTTPFactory.h"

#include "Config/EngineConfig2.h"
#include "Interface/HTTP/HTTPClientHandler.h"
#include "Interface/HTTP/HTTPDefaultHandler.h"
#include "Interface/HTTP/HTTPExtensionHandler.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/HTTP/HTTPInterface.h"
#include "Interface/HTTP/HTTPManagerHandler.h"
#include "Interface/HTTP/HTTPSystemHandler.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Quenlor {

HTTPFactory::HTTPFactory(HTTPInterface& iface) : _logger(Poco::Logger::get("HTTPFactory")), _iface(iface) {
    try {
        // When resolving fails the list stays empty, so only loopback peers count as local.
        _own = Poco::Net::DNS::thisHost().addresses();
    } catch (const Poco::Exception& e) {
        _logger.warning("could not resolve this host: " + e.displayText());
    }
}

bool HTTPFactory::isLocalAddress(const Poco::Net::IPAddress& client, const std::vector<Poco::Net::IPAddress>& own) {
    if (client.isLoopback()) return true;
    // An IPv4 peer on an IPv6 socket shows as ::ffff:a.b.c.d.
    if (client.family() == Poco::Net::IPAddress::IPv6 && client.isIPv4Mapped()) {
        const Poco::Net::IPAddress v4(client.toString().substr(client.toString().rfind(':') + 1));
        if (v4.isLoopback()) return true;
        for (const auto& address : own)
            if (address == v4) return true;
    }
    for (const auto& address : own)
        if (address == client) return true;
    return false;
}

bool HTTPFactory::isLocal(const Poco::Net::IPAddress& client) const {
    // A rule set on the interface replaces the address check entirely.
    if (auto rule = _iface.localRule()) return rule(client);
    return isLocalAddress(client, _own);
}

std::size_t HTTPFactory::headerSize(const Poco::Net::HTTPServerRequest& request) {
    // Estimates the size of the request head: method, URI and version plus 4 for the separators
    // and line end, then each header's name and value plus 4. For example, GET / HTTP/1.1 counts
    // 3+1+8+4 = 16.
    std::size_t size = request.getMethod().size() + request.getURI().size() + request.getVersion().size() + 4;
    for (const auto& [name, value] : request) size += name.size() + value.size() + 4;
    return size;
}

Poco::Net::HTTPRequestHandler* HTTPFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    try {
        if (headerSize(request) > MAX_HEADER) return new HTTPDefaultHandler(_iface, Status::HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, true);
        const bool local = isLocal(request.clientAddress().host());
        std::vector<std::string> segments;
        Poco::URI(request.getURI()).getPathSegments(segments);
        // A URI of just / has no segments and gets 404.
        if (segments.empty()) return new HTTPDefaultHandler(_iface, Status::HTTP_NOT_FOUND);
        const EngineConfig2& settings = _iface.httpHost().settings();
        const std::string& first = segments.front();
        // Only "extension" is compared without case; "client" and "system" must match exactly.
        if (Poco::icompare(first, "extension") == 0) return new HTTPExtensionHandler(_iface);
        if (first == "client") {
            if (settings.webClientEnabled()) return new HTTPClientHandler(_iface);
            return new HTTPDefaultHandler(_iface, Status::HTTP_FORBIDDEN);
        }
        // When the setting is missing, the manager counts as enabled.
        if (!settings.getBool("manager.enable", true)) return new HTTPDefaultHandler(_iface, Status::HTTP_FORBIDDEN);
        if (local || settings.getBool("manager.remote", true)) {
            if (first == "system") return new HTTPSystemHandler(_iface);
            return new HTTPManagerHandler(_iface);
        }
        return new HTTPDefaultHandler(_iface, Status::HTTP_FORBIDDEN);
    } catch (const Poco::Exception& e) {
        // The request ends without an answer.
        _logger.debug("no handler: " + e.displayText());
        // Any Poco error while choosing, such as a URI that does not parse, gets a silent handler,
        // so the connection closes with no answer.
        return new HTTPDefaultHandler(_iface, Status::HTTP_BAD_REQUEST, true, true);
    }
}

} // namespace Quenlor
