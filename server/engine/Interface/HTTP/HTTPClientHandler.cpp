/*
 * Serves the browser client's endpoints. handle checks the login, dispatches on the exact URI path
 * and sets a JSON content type before any branch runs. event returns queued messages at once, or
 * parks the poll. packet parses one JSON packet, hands it to the transport host only for a known
 * browser connection, and answers with the reply. Both take the connection id from the
 * OV-Connection-ID header, and a malformed id throws out of the handler.
 */
#include "Interface/HTTP/HTTPClientHandler.h"

#include "Interface/HTTP/HTTPInterface.h"
#include "Interface/TransportHost.h"
#include "Protocol/JSONObjectReader.h"
#include "Protocol/JSONObjectWriter.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

namespace Quenlor {

namespace {

// Builds the body of the JSON failure answers: an object with a single Error field.
Json::Value error(const std::string& text) {
    Json::Value value(Json::objectValue);
    value["Error"] = text;
    return value;
}

// The connection id of the header; a value that is not a UUID fails the request (no answer).
Poco::UUID connectionId(const std::string& text) {
    Poco::UUID id;
    // tryParse accepts only the UUID text form. Anything else throws a SyntaxException, which this
    // file does not catch.
    if (!id.tryParse(text)) throw Poco::SyntaxException("not a connection id");
    return id;
}

} // namespace

HTTPClientHandler::HTTPClientHandler(HTTPInterface& iface) : HTTPHandler(iface, Poco::Logger::get("HTTPClientHandler")) {}

void HTTPClientHandler::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    if (!checkLogin(request, response)) return;
    const std::string path = Poco::URI(request.getURI()).getPath();
    response.setContentType("application/json");
    if (path == "/client") {
        // The bare path redirects to /client/, which is the path that serves the page.
        redirect(response, "/client/");
    } else if (path == "/client/connect") {
        // The connection is registered under the peer's address text, and its id is returned for
        // the browser to send in later headers.
        const ConnectionId id = _iface.connect(request.clientAddress().toString());
        Json::Value answer(Json::objectValue);
        answer["id"] = id.toString();
        sendJson(response, Status::HTTP_OK, answer);
    } else if (path == "/client/disconnect") {
        if (!request.has(CONNECTION_HEADER)) {
            // A missing header gets 200 with an error body here, while event and request answer
            // 400.
            sendJson(response, Status::HTTP_OK, error("No OV-Connection-ID provided"));
            return;
        }
        // Only browser connections can be ended here.
        _iface.disconnect(connectionId(request.get(CONNECTION_HEADER)));
        // The answer is the same for every well-formed id.
        Json::Value answer(Json::objectValue);
        answer["Status"] = "OK";
        sendJson(response, Status::HTTP_OK, answer);
    } else if (path == "/client/event") {
        event(request, response);
    } else if (path == "/client/request") {
        packet(request, response);
    } else if (path == "/client/") {
        serveFile(request, response, "/client.html");
    } else {
        notFound(request, response);
    }
}

void HTTPClientHandler::event(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    if (!request.has(CONNECTION_HEADER)) {
        sendJson(response, Status::HTTP_BAD_REQUEST, error("No OV-Connection-ID provided"));
        return;
    }
    const std::string text = request.get(CONNECTION_HEADER);
    const ConnectionId id = connectionId(text);
    // A well-formed id that names no browser connection gets 401.
    if (!_iface.isConnection(id)) {
        sendJson(response, Status::HTTP_UNAUTHORIZED, error("Not a valid connection: " + text));
        return;
    }
    std::vector<Envelope> messages = _iface.takeMessages(id);
    if (!messages.empty()) {
        // Queued messages are answered at once, all in one text built by messagesText.
        send(response, Status::HTTP_OK, "application/json", HTTPInterface::messagesText(messages));
        return;
    }
    // Nothing queued: the poll waits on the park, not on this thread.
    parkPoll(request, text);
}

void HTTPClientHandler::packet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    if (!request.has(CONNECTION_HEADER)) {
        sendJson(response, Status::HTTP_BAD_REQUEST, error("No OV-Connection-ID provided"));
        return;
    }
    const std::string text = request.get(CONNECTION_HEADER);
    const ConnectionId id = connectionId(text);
    // The body is read and parsed before the connection is checked.
    const std::string body = readBody(request);
    Envelope envelope;
    {
        JSONObjectReader reader(body);
        envelope.packet.readPacket(reader);
    }
    // Packets reach only browser connections: the id of a TCP client's connection is not a pass to it.
    std::optional<Envelope> answer;
    // isConnection is checked here and again below. An id that passes here but is gone by the
    // second check falls through to the 401 answer.
    if (_iface.isConnection(id)) answer = _iface.transportHost().receiveFromConnection(id, envelope);
    // There are three outcomes: a reply packet in JSON, a known connection that gave no reply, or
    // an id that is not a browser connection.
    if (answer) {
        JSONObjectWriter writer;
        answer->packet.writePacket(writer);
        sendJson(response, Status::HTTP_OK, writer.value());
    } else if (_iface.isConnection(id)) {
        sendJson(response, Status::HTTP_OK, error("No response from connection"));
    } else {
        sendJson(response, Status::HTTP_UNAUTHORIZED, error("Not a valid connection: " + text));
    }
}

} // namespace Quenlor
