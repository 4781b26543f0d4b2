#pragma once
// HTTPFactory: chooses the handler of each request by its first path segment and the access rules
// of the settings (interfaces.web.enable, manager.enable, manager.remote, manager.login).

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/IPAddress.h>

#include <string>
#include <vector>

namespace Quenlor {

class HTTPInterface;

class HTTPFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // A request whose header block (request line and fields) is larger is refused with 431.
    static constexpr std::size_t MAX_HEADER = 64 * 1024;

    explicit HTTPFactory(HTTPInterface& iface);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // The request is local when it comes from a loopback address or from one of own.
    static bool isLocalAddress(const Poco::Net::IPAddress& client, const std::vector<Poco::Net::IPAddress>& own);
    bool isLocal(const Poco::Net::IPAddress& client) const;
    static std::size_t headerSize(const Poco::Net::HTTPServerRequest& request);

private:
    Poco::Logger& _logger;
    HTTPInterface& _iface;
    std::vector<Poco::Net::IPAddress> _own;   // this machine's addresses, resolved once
};

} // namespace Quenlor
