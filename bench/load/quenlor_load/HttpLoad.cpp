// Browser-style clients for quenlor_load: each connects over HTTP, keeps a long poll waiting on
// /client/event, sends actions through /client/request on a keep-alive connection of its own, and
// times each action until its update arrives through the poll. Like the TCP action client, the
// measured requests are built once with only their counter rewritten, and answers are read without
// decoding all of their JSON, so the client costs little beside the server it measures.

#include "HttpLoad.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace Quenlor::Load {

namespace {

constexpr int timeoutMs = 10000;

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) throw Poco::DataFormatException("not JSON: " + text.substr(0, 80));
    return value;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// One keep-alive HTTP/1.1 connection, one request at a time.
class HttpConnection {
public:
    explicit HttpConnection(unsigned short port) : _port(port) { open(); }

    // The whole text of a request.
    static std::string requestText(const std::string& method, const std::string& path, const std::string& id,
                                   const std::string& body) {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!id.empty()) text += "OV-Connection-ID: " + id + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }

    void sendRequest(const std::string& method, const std::string& path, const std::string& id, const std::string& body) {
        sendText(requestText(method, path, id, body));
    }

    void sendText(const std::string& text) {
        try {
            sendAll(text);
        } catch (const Poco::Exception&) {
            // The server closed the idle connection meanwhile: once more on a new one.
            open();
            sendAll(text);
        }
    }

    // The body of the answer; throws on a status other than 200.
    std::string readAnswer() {
        std::size_t headerEnd;
        std::size_t searched = 0;
        while ((headerEnd = _buffer.find("\r\n\r\n", searched)) == std::string::npos) {
            searched = _buffer.size() > 3 ? _buffer.size() - 3 : 0;
            fill();
        }
        const int status = headerEnd > 12 ? std::atoi(_buffer.c_str() + 9) : 0;
        std::size_t length = 0;
        bool close = false;
        // One pass over the header lines, names compared without regard to case.
        for (std::size_t at = _buffer.find("\r\n"); at < headerEnd;) {
            const std::size_t lineStart = at + 2;
            const std::size_t lineEnd = _buffer.find("\r\n", lineStart);
            const std::size_t colon = _buffer.find(':', lineStart);
            if (colon < lineEnd) {
                std::size_t valueStart = colon + 1;
                while (valueStart < lineEnd && _buffer[valueStart] == ' ') ++valueStart;
                const std::size_t nameLength = colon - lineStart;
                if (nameLength == 14 && Poco::icompare(_buffer, lineStart, nameLength, std::string("content-length")) == 0)
                    length = static_cast<std::size_t>(std::strtoull(_buffer.c_str() + valueStart, nullptr, 10));
                else if (nameLength == 10 && Poco::icompare(_buffer, lineStart, nameLength, std::string("connection")) == 0)
                    close = Poco::icompare(_buffer, valueStart, lineEnd - valueStart, std::string("close")) == 0;
            }
            at = lineEnd;
        }
        while (_buffer.size() < headerEnd + 4 + length) fill();
        std::string body = _buffer.substr(headerEnd + 4, length);
        _buffer.erase(0, headerEnd + 4 + length);
        if (close) open();
        if (status != 200) throw Poco::ProtocolException("HTTP " + std::to_string(status) + ": " + body.substr(0, 80));
        return body;
    }

    std::string call(const std::string& method, const std::string& path, const std::string& id, const std::string& body) {
        sendRequest(method, path, id, body);
        return readAnswer();
    }

private:
    void open() {
        _socket = Poco::Net::StreamSocket();
        _socket.connect(Poco::Net::SocketAddress("127.0.0.1", _port), Poco::Timespan(5, 0));
        _socket.setNoDelay(true);
        _socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(timeoutMs) * 1000));
        _buffer.clear();
    }
    void sendAll(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const int n = _socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
            if (n <= 0) throw Poco::IOException("connection closed");
            sent += static_cast<std::size_t>(n);
        }
    }
    void fill() {
        char chunk[16384];
        const int n = _socket.receiveBytes(chunk, sizeof chunk);
        if (n <= 0) throw Poco::IOException("the server closed the connection");
        _buffer.append(chunk, static_cast<std::size_t>(n));
    }

    unsigned short _port;
    Poco::Net::StreamSocket _socket;
    std::string _buffer;
};

// The label values of the updates in a poll's answer, in order: the text of every "Text" member.
std::vector<std::string> labelTexts(const std::string& body) {
    std::vector<std::string> texts;
    static const std::string key = "\"Text\":\"";
    for (std::size_t at = body.find(key); at != std::string::npos; at = body.find(key, at)) {
        at += key.size();
        const std::size_t end = body.find('"', at);
        if (end == std::string::npos) break;
        texts.push_back(body.substr(at, end - at));
        at = end;
    }
    return texts;
}

struct BrowserClient {
    std::unique_ptr<HttpConnection> requests;
    std::unique_ptr<HttpConnection> events;
    std::string id;
    std::string source;
    bool polling = false;
    uint64_t counter = 0;

    Json::Value packet(const Json::Value& p) { return parse(requests->call("POST", "/client/request", id, compact(p))); }
    std::string pollText;   // the same request every time
    void poll() {
        events->sendText(pollText);
        polling = true;
    }
};

} // namespace

RunFigures runHttpAction(const LoadOptions& options, unsigned short httpPort) {
    const ClientSetup setup = [&options, httpPort](int index) -> RoundTrip {
        auto c = std::make_shared<BrowserClient>();
        c->requests = std::make_unique<HttpConnection>(httpPort);
        c->events = std::make_unique<HttpConnection>(httpPort);
        c->id = parse(c->requests->call("GET", "/client/connect", std::string(), std::string()))["id"].asString();
        c->source = "quenlor_load browser " + std::to_string(index);
        Json::Value hello(Json::objectValue);
        hello["Action"] = 0;
        hello["Version"] = 10;
        hello["Source"] = c->source;
        c->packet(hello);
        Json::Value auth(Json::objectValue);
        auth["Action"] = 1;
        auth["Source"] = c->source;
        if (c->packet(auth)["Security"].asInt() == 2) throw Poco::NoPermissionException("authentication refused");
        Json::Value load(Json::objectValue);
        load["Action"] = 3;
        load["Source"] = c->source;
        load["ID"] = options.remote;
        c->packet(load);
        // The action request, built once; only its counter changes.
        const std::string placeholder = "000000000";
        Json::Value run(Json::objectValue);
        run["Action"] = 7;
        run["Source"] = c->source;
        run["ID"] = options.remote;
        run["Run"]["Name"] = "set";
        run["Run"]["Extras"]["Values"][0]["Value"] = placeholder;
        auto request = std::make_shared<std::string>(HttpConnection::requestText("POST", "/client/request", c->id, compact(run)));
        const std::size_t counterAt = request->find("\"" + placeholder + "\"") + 1;
        c->pollText = HttpConnection::requestText("GET", "/client/event", c->id, std::string());
        // Every update the script pushes shows the counter in its label; a poll answer that does not
        // parse as a JSON array is an error like any other.
        return [c, request, counterAt] {
            char value[16];
            std::snprintf(value, sizeof value, "%09llu", static_cast<unsigned long long>(++c->counter % 1000000000ULL));
            // The poll waits on the server before the action goes, as a browser's does.
            if (!c->polling) c->poll();
            request->replace(counterAt, 9, value, 9);
            // An action has no answer packet of its own ({"Error": "No response from connection"}).
            c->requests->sendText(*request);
            c->requests->readAnswer();
            for (;;) {
                const std::string events = c->events->readAnswer();
                c->polling = false;
                if (events.empty() || events[0] != '[') throw Poco::DataFormatException("not a JSON array: " + events.substr(0, 80));
                bool found = false;
                for (const std::string& text : labelTexts(events)) {
                    if (text == value) {
                        found = true;
                    } else if (!found) {
                        throw Poco::DataFormatException("an update out of order: " + text + " while waiting for " + value);
                    }
                }
                c->poll();
                if (found) return;
            }
        };
    };
    return runClients("http", options, setup);
}

} // namespace Quenlor::Load
