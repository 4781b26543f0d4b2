/*
 * Implements the request flow shared by every handler. handleRequest first checks a declared body
 * size against bodyLimit, then runs the subclass's handle. It then decides what happens to the
 * connection. A failure or an oversized body abandons it: the socket is detached and closed. A
 * parked poll or an already abandoned request is left alone. Otherwise any unread body is drained,
 * an empty answer is sent if the handler sent none, and the interface may hand the socket to the
 * park. readBody, parkPoll and abandon set the flags that handleRequest checks after handle
 * returns.
 */
#include "Interface/HTTP/HTTPHandler.h"

#include "Config/EngineConfig2.h"
#include "Interface/HTTP/HTTPHost.h"
#include "Interface/HTTP/HTTPInterface.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/UUID.h>

#include <memory>
#include <sstream>

namespace Quenlor {

namespace {

// Thrown by handleRequest's own size check and by readBody. Only handleRequest catches it, and it
// answers 413 if nothing was sent yet.
class BodyTooLarge : public Poco::Exception {
public:
    BodyTooLarge() : Poco::Exception("request body too large") {}
};

// An empty end always matches; an end longer than text never does.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Turns the five HTML-special characters into entities, so a URI shown on the error page reads as
// text, e.g. a<b becomes a&lt;b.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

HTTPHandler::HTTPHandler(HTTPInterface& iface, Poco::Logger& logger) : _iface(iface), _logger(logger) {}

// The default cap for every handler; a subclass may override it to accept larger bodies.
std::size_t HTTPHandler::bodyLimit(const Poco::Net::HTTPServerRequest&) const { return MAX_BODY; }

void HTTPHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        // Only a declared Content-Length can be checked before reading; a chunked body is capped
        // later, while readBody or drainBody reads it.
        if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(bodyLimit(request)))
            throw BodyTooLarge();
        handle(request, response);
    } catch (const BodyTooLarge&) {
        // The 413 page can only go out while nothing has been sent. Keep-alive is off because the
        // connection is closed right after.
        if (!response.sent()) {
            response.setKeepAlive(false);
            page(request, response, Poco::Net::HTTPResponse::HTTP_REQUESTENTITYTOOLARGE);
        }
        // Closed in any case, because the unread rest of the body would otherwise be taken for the
        // next request.
        abandon(request);
        return;
    } catch (const Poco::Exception& e) {
        // The request ends without an answer; the connection goes with it.
        _logger.debug("request failed: " + e.displayText());
        abandon(request);
        return;
    } catch (const std::exception& e) {
        _logger.debug(std::string("request failed: ") + e.what());
        abandon(request);
        return;
    }
    // After parkPoll the socket belongs to the park, and after abandon it is closed, so neither
    // the body nor the response may be touched.
    if (_parked || _abandoned) return;
    // A body left unread would be taken for the next request: read it, or close the connection.
    if (!drainBody(request)) {
        abandon(request);
        return;
    }
    // A handler that returned without answering still answers: the status and content type it set,
    // with an empty body.
    if (!response.sent()) send(response, response.getStatus(), response.getContentType(), std::string());
    // Gives the socket to the park as an idle keep-alive connection when both sides keep alive;
    // otherwise release leaves the socket where it is.
    _iface.release(request, response);
}

bool HTTPHandler::drainBody(Poco::Net::HTTPServerRequest& request) {
    // readBody has already consumed the body, so there is nothing left to read.
    if (_bodyRead) return true;
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding()) return true;
    if (request.hasContentLength() && request.getContentLength64() == 0) return true;
    // A declared body over MAX_BODY is not read through; false makes the caller close the
    // connection.
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(MAX_BODY)) return false;
    std::istream& in = request.stream();
    char buffer[8192];
    std::size_t total = 0;
    // read fails on the last, partial block, but gcount still holds its bytes, so the loop
    // continues while either is true. For example, 20000 bytes are read as 8192, 8192 and 3616.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
        if (total > MAX_BODY) return false;
    }
    return true;
}

std::string HTTPHandler::contentTypeOf(const std::string& path) {
    // Matched by suffix and case-sensitive, so style.CSS is served as text/plain.
    if (endsWith(path, ".css")) return "text/css";
    if (endsWith(path, ".png")) return "image/png";
    if (endsWith(path, ".js")) return "application/javascript";
    if (endsWith(path, ".htm") || endsWith(path, ".html")) return "text/html";
    return "text/plain";
}

std::string HTTPHandler::pageText(Poco::Net::HTTPResponse::HTTPStatus status, const std::string& uri) {
    // For example, 404 for the URI /x<y gives <h1>Not Found (404)</h1> and then <p>/x&lt;y</p>.
    return "<h1>" + Poco::Net::HTTPResponse::getReasonForStatus(status) + " (" + std::to_string(static_cast<int>(status)) +
           ")</h1>\n<p>" + escapeHtml(uri) + "</p>";
}

bool HTTPHandler::sameSecret(const std::string& a, const std::string& b) {
    const std::size_t n = std::max(a.size(), b.size());
    // A length difference alone makes the result false. The shorter string is padded with zeros so
    // that every position up to the longer length is still compared.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

void HTTPHandler::send(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                       const std::string& contentType, const std::string& body) {
    // Content-Length is set and chunking is off, so the answer is complete and the connection can
    // carry another request after it.
    response.setStatusAndReason(status);
    // An empty type sets none here; redirects and the 401 challenge pass it for their empty
    // bodies.
    if (!contentType.empty()) response.setContentType(contentType);
    response.setChunkedTransferEncoding(false);
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    std::ostream& out = response.send();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Flushed here: the connection may be handed to the park right after.
    out.flush();
}

std::string HTTPHandler::compactJson(const Json::Value& value) {
    // One writer per thread, built on its first use, so pool threads never share a writer and no
    // lock is needed.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    thread_local std::ostringstream out;
    // The per-thread stream is reused: str("") empties it and clear() resets its error flags
    // before each write.
    out.str(std::string());
    out.clear();
    writer->write(value, &out);
    return out.str();
}

void HTTPHandler::sendJson(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                           const Json::Value& value) {
    send(response, status, "application/json", compactJson(value) + "\n");
}

void HTTPHandler::redirect(Poco::Net::HTTPServerResponse& response, const std::string& location) {
    // Set before send, because send writes the headers.
    response.set("Location", location);
    send(response, Poco::Net::HTTPResponse::HTTP_FOUND, std::string(), std::string());
}

void HTTPHandler::page(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                       Poco::Net::HTTPResponse::HTTPStatus status) {
    send(response, status, "text/html", pageText(status, request.getURI()));
}

bool HTTPHandler::checkLogin(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    const EngineConfig2& settings = _iface.httpHost().settings();
    // With manager.login off or unset, every request passes.
    if (!settings.getBool("manager.login", false)) return true;
    bool ok = false;
    if (!request.hasCredentials()) {
        _logger.trace("authentication required");
    } else {
        try {
            // Parsing the Authorization header can throw on a value that is not Basic credentials;
            // that counts as a failed login.
            Poco::Net::HTTPBasicCredentials credentials(request);
            // Both compared in full, whatever the first says.
            const bool user = sameSecret(credentials.getUsername(), settings.managerUsername());
            const bool password = sameSecret(credentials.getPassword(), settings.managerPassword());
            ok = user && password;
        } catch (const Poco::Exception&) {
            ok = false;
        }
        if (!ok) _logger.warning("invalid credentials");
    }
    if (ok) return true;
    // The same challenge goes out for missing and for wrong credentials, so the browser asks
    // again.
    response.set("WWW-Authenticate", "Basic realm=\"manage\"");
    send(response, Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED, std::string(), std::string());
    return false;
}

void HTTPHandler::serveFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                            const std::string& path) {
    // Plain concatenation: folder /srv/manager and path /index.html give /srv/manager/index.html.
    const std::string full = _iface.httpHost().settings().managerPath() + path;
    Poco::File file(full);
    // A directory counts as missing too.
    if (!file.exists() || !file.isFile()) {
        notFound(request, response);
        return;
    }
    Poco::FileInputStream in(full);
    std::string body;
    // The whole file is read into memory, because send needs the complete body for its
    // Content-Length.
    Poco::StreamCopier::copyToString(in, body);
    send(response, Poco::Net::HTTPResponse::HTTP_OK, contentTypeOf(full), body);
}

void HTTPHandler::notFound(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    _logger.warning("file not found: " + request.getURI());
    page(request, response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
}

std::string HTTPHandler::readBody(Poco::Net::HTTPServerRequest& request, std::size_t limit) {
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(limit)) throw BodyTooLarge();
    // Set before reading so that drainBody never reads again, even if this read throws midway.
    _bodyRead = true;
    std::string body;
    if (request.hasContentLength()) body.reserve(static_cast<std::size_t>(request.getContentLength64()));
    std::istream& in = request.stream();
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked once per block, so a chunked body stops at most 16384 bytes past the limit.
        if (body.size() > limit) throw BodyTooLarge();
    }
    return body;
}

void HTTPHandler::parkPoll(Poco::Net::HTTPServerRequest& request, const std::string& idText) {
    // Set before the hand-over, so handleRequest leaves the detached socket and the response
    // alone.
    _parked = true;
    // Poco::UUID throws on malformed text; handleRequest then abandons the request.
    _iface.parkPoll(request, Poco::UUID(idText));
}

void HTTPHandler::abandon(Poco::Net::HTTPServerRequest& request) {
    // Marks the request so that handleRequest neither drains nor answers it once the socket is
    // gone.
    _abandoned = true;
    _iface.abandon(request);
}

} // namespace Quenlor
