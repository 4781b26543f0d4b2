/*
 * Speaks HTTP/1.1 by hand over loopback sockets bound to a chosen source address. text() turns an
 * HttpRequest into bytes, begin() connects and sends them, and finish() reads and parses the
 * answer; request() joins the last two, and get, post, event and packet build on it. finish()
 * parses the status line and headers once the blank line has arrived, then reads until
 * Content-Length is satisfied or the peer closes or goes quiet.
 */
#include "support/HttpTestClient.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <json/json.h>

#include <sstream>

namespace Quenlor::Test {

std::string HttpAnswer::header(const std::string& name) const {
    // finish() stores header names in lower case, so lookups lower the name too. A missing header
    // gives an empty string.
    auto it = headers.find(Poco::toLower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpTestClient::HttpTestClient(unsigned short port, const std::string& from) : _port(port), _from(from) {}

Poco::Net::StreamSocket HttpTestClient::open() {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    // Binding to port 0 of _from before connecting sets the source address the server sees, with
    // the local port chosen by the system.
    socket.impl()->bind(Poco::Net::SocketAddress(_from, 0), false);
    // Throws when nothing listens within five seconds. request() turns that into status 0, while
    // raw() lets it through.
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", _port), Poco::Timespan(5, 0));
    socket.setNoDelay(true);
    return socket;
}

std::string HttpTestClient::text(const HttpRequest& request) {
    // Host always comes first, ahead of the caller's headers.
    std::string out = request.method + " " + request.path + " HTTP/1.1\r\nHost: localhost\r\n";
    bool length = false;
    for (const auto& [name, value] : request.headers) {
        out += name + ": " + value + "\r\n";
        // The name is compared ignoring case, so a test's own Content-Length, even a wrong one, is
        // sent alone and not doubled.
        if (Poco::icompare(name, "Content-Length") == 0) length = true;
    }
    // For example, a POST with an empty body gets "Content-Length: 0", while a GET with an empty
    // body gets no length.
    if (!length && (!request.body.empty() || request.method == "POST"))
        out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // The server is asked to close after answering, so finish() can read an answer without a
    // length up to the close.
    out += "Connection: close\r\n\r\n";
    return out + request.body;
}

std::string HttpTestClient::basicAuth(const std::string& user, const std::string& password) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // A line length of 0 keeps the encoder from breaking long credentials over lines.
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ":" << password;
    // close() flushes the last group and its padding into out.
    encoder.close();
    return "Basic " + out.str();
}

Poco::Net::StreamSocket HttpTestClient::begin(const HttpRequest& request) {
    Poco::Net::StreamSocket socket = open();
    const std::string bytes = text(request);
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    return socket;
}

bool HttpTestClient::answered(Poco::Net::StreamSocket& socket, int timeoutMs) {
    // The timeout becomes microseconds. A peer's close also makes the socket readable, so it
    // counts as answered.
    return socket.poll(Poco::Timespan(static_cast<long>(timeoutMs) * 1000), Poco::Net::Socket::SELECT_READ);
}

HttpAnswer HttpTestClient::finish(Poco::Net::StreamSocket& socket, int timeoutMs) {
    HttpAnswer answer;
    std::string data;
    char buffer[65536];
    // The timeout applies to each receive, not to the whole answer.
    socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(timeoutMs) * 1000));
    std::size_t headerEnd = std::string::npos;
    std::size_t needed = std::string::npos;
    for (;;) {
        // The headers are parsed only once, the first time the blank line is found in the data
        // gathered so far.
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                std::istringstream lines(data.substr(0, headerEnd));
                std::string line;
                std::getline(lines, line);
                // In "HTTP/1.1 200 OK", characters 9 to 11 are the code. A line shorter than 12
                // characters leaves the status at 0.
                if (line.size() >= 12) answer.status = std::atoi(line.substr(9, 3).c_str());
                while (std::getline(lines, line)) {
                    // getline splits at \n only, so the \r of each CRLF line is removed here.
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    const std::size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    // A repeated header keeps its last value.
                    answer.headers[Poco::toLower(line.substr(0, colon))] = Poco::trim(line.substr(colon + 1));
                }
                const std::string length = answer.header("Content-Length");
                // needed counts the whole answer: a blank line at offset 100 with Content-Length 5
                // gives 100 + 4 + 5 = 109 bytes.
                if (!length.empty()) needed = headerEnd + 4 + static_cast<std::size_t>(Poco::NumberParser::parseUnsigned64(length));
            }
        }
        // Checked before each receive, so a complete answer does not wait for the timeout.
        if (needed != std::string::npos && data.size() >= needed) break;
        int n = 0;
        try {
            n = socket.receiveBytes(buffer, sizeof buffer);
        } catch (const Poco::TimeoutException&) {
            break;
        } catch (const Poco::Exception&) {
            // Other socket errors end the reading as a close would.
            n = 0;
        }
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a complete header block, bytes that did arrive still give status 0.
    if (headerEnd == std::string::npos) return HttpAnswer{};
    // Without Content-Length, the body is everything after the blank line. With it, bytes past
    // needed are dropped.
    answer.body = data.substr(headerEnd + 4, needed == std::string::npos ? std::string::npos : needed - headerEnd - 4);
    return answer;
}

HttpAnswer HttpTestClient::request(const HttpRequest& request, int timeoutMs) {
    Poco::Net::StreamSocket socket;
    try {
        // A failed connect is caught below; the default socket is replaced only on success.
        socket = begin(request);
    } catch (const Poco::Exception&) {
        return HttpAnswer{};   // nobody listens
    }
    return finish(socket, timeoutMs);
}

HttpAnswer HttpTestClient::get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers) {
    return request(HttpRequest{"GET", path, std::string(), std::move(headers)});
}

HttpAnswer HttpTestClient::post(const std::string& path, const std::string& body,
                                std::vector<std::pair<std::string, std::string>> headers) {
    return request(HttpRequest{"POST", path, body, std::move(headers)});
}

HttpAnswer HttpTestClient::raw(const std::string& bytes, int timeoutMs) {
    Poco::Net::StreamSocket socket = open();
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    return finish(socket, timeoutMs);
}

std::string HttpTestClient::connect() {
    const HttpAnswer answer = get("/client/connect");
    Json::Value value;
    std::istringstream in(answer.body);
    Json::CharReaderBuilder builder;
    std::string errors;
    // Requires status 200 and a JSON body whose "id" is a string; anything else throws with the
    // status and the body.
    if (answer.status != 200 || !Json::parseFromStream(builder, in, &value, &errors) || !value["id"].isString())
        throw Poco::IOException("connect failed: " + std::to_string(answer.status) + " " + answer.body);
    return value["id"].asString();
}

HttpAnswer HttpTestClient::event(const std::string& id, int timeoutMs) {
    // Takes its own timeout because the server may hold this request open as a long poll.
    return request(HttpRequest{"GET", "/client/event", std::string(), {{"OV-Connection-ID", id}}}, timeoutMs);
}

HttpAnswer HttpTestClient::packet(const std::string& id, const std::string& json) {
    return post("/client/request", json, {{"OV-Connection-ID", id}});
}

} // namespace Quenlor::Test
