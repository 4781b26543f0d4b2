/*
 * Answers with the page for the status it was built with. When close is set it turns off
 * keep-alive and then drops the connection; when silent is set it drops the connection with no
 * answer at all.
 */
#include "Interface/HTTP/HTTPDefaultHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Quenlor {

HTTPDefaultHandler::HTTPDefaultHandler(HTTPInterface& iface, Poco::Net::HTTPResponse::HTTPStatus status, bool close, bool silent)
    : HTTPHandler(iface, Poco::Logger::get("HTTPFactory")), _status(status), _close(close), _silent(silent) {}

void HTTPDefaultHandler::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    if (_silent) {
        abandon(request);
        return;
    }
    if (_close) response.setKeepAlive(false);
    page(request, response, _status);
    if (_close) abandon(request);
}

} // namespace Quenlor
