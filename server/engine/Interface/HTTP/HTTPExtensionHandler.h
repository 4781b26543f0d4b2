#pragma once
// HTTPExtensionHandler: the endpoint of outside programs that serve scripts' requests: "query" takes
// the next request for an extension (waiting up to 30 s), "result" hands back a result by its tag.

#include "Interface/HTTP/HTTPHandler.h"

namespace Quenlor {

class HTTPExtensionHandler : public HTTPHandler {
public:
    explicit HTTPExtensionHandler(HTTPInterface& iface);

protected:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

} // namespace Quenlor
