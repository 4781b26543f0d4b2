/*
 * Serves /extension/query and /extension/result on top of the HTTP host's dispatcher. A query
 * blocks this request's thread in waitForRequest, then returns the request's id, name and tag as
 * headers and its data as the body. A result posts its body to the dispatcher by tag.
 */
#include "Interface/HTTP/HTTPExtensionHandler.h"

#include "Interface/HTTP/ExtensionDispatcher.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/HTTP/HTTPInterface.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

namespace Quenlor {

HTTPExtensionHandler::HTTPExtensionHandler(HTTPInterface& iface) : HTTPHandler(iface, Poco::Logger::get("HTTPExtensionHandler")) {}

void HTTPExtensionHandler::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    // With the manager login on, an extension proves itself the same way the manager's pages do.
    if (!checkLogin(request, response)) return;
    std::vector<std::string> segments;
    Poco::URI(request.getURI()).getPathSegments(segments);
    // A second segment is needed, so /extension alone gets 404.
    if (segments.size() < 2) {
        send(response, Status::HTTP_NOT_FOUND, std::string(), std::string());
        return;
    }
    ExtensionDispatcher& dispatcher = _iface.httpHost().extensions();
    if (segments[1] == "query") {
        if (!request.has("Extension-ID")) {
            send(response, Status::HTTP_BAD_REQUEST, std::string(), std::string());
            return;
        }
        // The stopping flag is checked each time the wait wakes, so a stop ends the query without
        // a request.
        auto next = dispatcher.waitForRequest(request.get("Extension-ID"), ExtensionDispatcher::WAIT_MS, &_iface.stopping());
        if (!next) {
            // A timeout, a closed dispatcher and a stop all get the same 408 answer.
            send(response, Status::HTTP_REQUEST_TIMEOUT, std::string(), std::string());
            return;
        }
        response.set("Extension-ID", next->id);
        response.set("Extension-Name", next->name);
        response.set("Extension-Tag", next->tag);
        send(response, Status::HTTP_OK, "text/plain", next->data);
    } else if (segments[1] == "result") {
        if (!request.has("Extension-ID") || !request.has("Extension-Tag")) {
            // A result without both headers ends the connection with no answer.
            abandon(request);
            return;
        }
        std::string data;
        // The body is read only when a positive length is declared or chunked encoding is used;
        // otherwise data stays empty.
        if (request.hasContentLength() ? request.getContentLength64() > 0 : request.getChunkedTransferEncoding()) data = readBody(request);
        dispatcher.postResult(request.get("Extension-Tag"), data);
        // 200 is sent whether or not a sink was waiting for the tag.
        send(response, Status::HTTP_OK, std::string(), std::string());
    } else {
        send(response, Status::HTTP_NOT_FOUND, std::string(), std::string());
    }
}

} // namespace Quenlor
