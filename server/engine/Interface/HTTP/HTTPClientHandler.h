#pragma once
// HTTPClientHandler: the browser client's endpoints under /client: connect, disconnect, event (the
// long poll for pushes) and request (one packet in the JSON form), and the client page itself.

#include "Interface/HTTP/HTTPHandler.h"

namespace Quenlor {

class HTTPClientHandler : public HTTPHandler {
public:
    static constexpr const char* CONNECTION_HEADER = "OV-Connection-ID";

    explicit HTTPClientHandler(HTTPInterface& iface);

protected:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    void event(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    void packet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
};

} // namespace Quenlor
