#pragma once
// HTTPHandler: the base of every request handler of the HTTP interface, with what they share: the
// web login check, complete answers (JSON, pages, files, redirects), bodies read within a size cap,
// and what happens to the connection afterwards (kept alive on the park, parked as a long poll, or
// closed without an answer).

#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <json/json.h>

#include <string>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Poco::Net

namespace Quenlor {

class HTTPInterface;

class HTTPHandler : public Poco::Net::HTTPRequestHandler {
public:
    // Bodies of ordinary requests and of ZIP uploads are read up to these sizes; larger ones get 413.
    static constexpr std::size_t MAX_BODY = 1 << 20;
    static constexpr std::size_t MAX_UPLOAD = 64u << 20;

    HTTPHandler(HTTPInterface& iface, Poco::Logger& logger);
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) final;

    // Content type by the end of a file path: .css, .png, .js, .htm/.html, anything else text/plain.
    static std::string contentTypeOf(const std::string& path);
    // The error page: "<h1>" reason " (" code ")</h1>", then "<p>" the request URI (escaped) "</p>".
    static std::string pageText(Poco::Net::HTTPResponse::HTTPStatus status, const std::string& uri);
    // The JSON text without line breaks or indentation (each thread keeps its writer).
    static std::string compactJson(const Json::Value& value);
    // Compares without stopping at the first difference, so the time taken says nothing about where
    // two secrets differ.
    static bool sameSecret(const std::string& a, const std::string& b);

protected:
    virtual void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) = 0;
    // The largest body this request may bring; a larger declared one is answered 413 before anything runs.
    virtual std::size_t bodyLimit(const Poco::Net::HTTPServerRequest& request) const;

    // A complete answer, written and flushed.
    void send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
              const std::string& contentType, const std::string& body);
    void sendJson(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status, const Json::Value& value);
    void redirect(Poco::Net::HTTPServerResponse& response, const std::string& location);
    void page(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              Poco::Net::HTTPResponse::HTTPStatus status);
    // The web login check: true when it passes; otherwise the 401 challenge (realm "manage") is sent.
    bool checkLogin(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // The file of the manager folder at path (starting with "/"); the 404 page when it is missing.
    void serveFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, const std::string& path);
    void notFound(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // The whole body, at most limit bytes (BodyTooLarge beyond).
    std::string readBody(Poco::Net::HTTPServerRequest& request, std::size_t limit = MAX_BODY);
    // The long poll waits on the park; nothing more is sent here.
    void parkPoll(Poco::Net::HTTPServerRequest& request, const std::string& idText);
    // Ends the request without an answer (the connection is closed).
    void abandon(Poco::Net::HTTPServerRequest& request);

    HTTPInterface& _iface;
    Poco::Logger& _logger;

private:
    bool drainBody(Poco::Net::HTTPServerRequest& request);
    bool _parked = false;
    bool _abandoned = false;
    bool _bodyRead = false;
};

} // namespace Quenlor
