#pragma once
// HttpTestClient: a browser as the server sees it, over raw loopback sockets, so tests control every
// byte (malformed requests, the peer's source address, requests left unanswered) and see every
// header of the answer.

#include <Poco/Net/StreamSocket.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quenlor::Test {

struct HttpAnswer {
    int status = 0;                              // 0: no answer (the connection closed first)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpTestClient {
public:
    // from: the local address the socket is bound to (127.0.0.2 looks like another loopback peer).
    explicit HttpTestClient(unsigned short port, const std::string& from = "127.0.0.1");

    // One request on a connection of its own; the answer, or status 0 when the server closed first.
    HttpAnswer request(const HttpRequest& request, int timeoutMs = 10000);
    HttpAnswer get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {});
    HttpAnswer post(const std::string& path, const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {});
    // Raw bytes on a fresh connection, then the answer.
    HttpAnswer raw(const std::string& bytes, int timeoutMs = 10000);

    // The browser client's calls; id is the connection id text.
    std::string connect();
    HttpAnswer event(const std::string& id, int timeoutMs = 10000);
    HttpAnswer packet(const std::string& id, const std::string& json);

    // A request sent now whose answer is read later (long polls).
    Poco::Net::StreamSocket begin(const HttpRequest& request);
    static HttpAnswer finish(Poco::Net::StreamSocket& socket, int timeoutMs = 10000);
    // Whether an answer (or the close) has arrived on socket within timeoutMs.
    static bool answered(Poco::Net::StreamSocket& socket, int timeoutMs = 0);

    static std::string text(const HttpRequest& request);
    static std::string basicAuth(const std::string& user, const std::string& password);

private:
    Poco::Net::StreamSocket open();
    unsigned short _port;
    std::string _from;
};

} // namespace Quenlor::Test
