#pragma once
// HttpClient: one request of the http library, from the first connection to the whole body:
// credentials from the settings object "connect" (basic, oauth1, oauth2 with its refresh), HTTP or
// HTTPS (the server's certificate checked against the system's authorities unless the request is
// insecure), up to 10 redirects with a new session each, and a cap on the body.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class LibHost;
class LibHttp;

struct HttpRequest {
    static constexpr std::size_t defaultMaxBody = 16 * 1024 * 1024;
    static constexpr double defaultTimeout = 60;   // seconds

    std::string method = "GET";
    std::string url;
    std::string contentType;
    double timeout = defaultTimeout;               // seconds, for connecting, each send and each receive
    std::string connect;                           // the credentials' name in "connect", or ""
    std::vector<std::pair<std::string, std::string>> headers;
    bool hasContent = false;
    std::string content;
    bool insecure = false;                         // HTTPS without checking the server's certificate
    std::size_t maxBody = defaultMaxBody;
};

struct HttpResponse {
    // The request that was answered (the last one after redirects).
    std::string method;                            // lower case
    std::string host;
    unsigned short port = 0;
    std::string path;

    int status = 0;
    std::string reason;
    long long length = -1;                         // as announced; -1 when none
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;   // one entry per name, repeated ones joined by ", "
    std::string content;
};

class HttpClient {
public:
    static constexpr int maxRedirects = 10;
    static constexpr const char* userAgent = "Orvane Server";

    // host gives the credentials and the clock (may be null: no credentials then); tracker, when
    // given, can abort the request. Throws a Poco::Exception with a display text on any failure.
    static HttpResponse execute(const HttpRequest& request, LibHost* host, LibHttp* tracker);
};

} // namespace Quenlor
