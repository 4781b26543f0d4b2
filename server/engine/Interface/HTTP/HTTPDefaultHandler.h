#pragma once
// HTTPDefaultHandler: the HTML page of one status code (404, 403, ...).

#include "Interface/HTTP/HTTPHandler.h"

namespace Quenlor {

class HTTPDefaultHandler : public HTTPHandler {
public:
    // close: the connection ends after the page; silent: it ends without any answer.
    HTTPDefaultHandler(HTTPInterface& iface, Poco::Net::HTTPResponse::HTTPStatus status, bool close = false, bool silent = false);

protected:
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    Poco::Net::HTTPResponse::HTTPStatus _status;
    bool _close;
    bool _silent;
};

} // namespace Quenlor
