/*
 * Runs one HTTP or HTTPS request with Poco's networking and returns its answer.
 * HttpClient::execute checks the URL and adds an Authorization header from the named stored
 * credentials while redirects stay on the first origin. It then calls exchange once per hop and
 * follows Location answers up to maxRedirects. exchange opens a session, registers it with LibHttp
 * through Tracking, sends headers and body, and collects the status, merged headers and a body
 * capped at maxBody. Expired oauth2 credentials are refreshed under one process-wide mutex by
 * posting to their token URL, and the result is stored back through the host.
 */
#include "Libs/http/HttpClient.h"

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Libs/LibHost.h"
#include "Libs/http/HttpCoding.h"
#include "Libs/http/LibHttp.h"
#include "Libs/http/OAuth1.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Random.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace Quenlor {

namespace {

constexpr const char* cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// One context per kind, shared by every request: checking, or (on request) not checking the server.
Poco::Net::Context::Ptr tlsContext(bool insecure) {
    // call_once initialises SSL and builds both contexts exactly once per process, even across
    // threads; later calls only pick one of them. Neither context is ever released.
    static std::once_flag once;
    static Poco::Net::Context::Ptr checking, trusting;
    std::call_once(once, [] {
        Poco::Net::initializeSSL();
        Poco::Net::Context::Params params;
        params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
        params.verificationDepth = 9;
        params.loadDefaultCAs = true;
        params.cipherList = cipherList;
        checking = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        // OpenSSL decides on the chain by itself: a failure ends the handshake and is never handed
        // to an interactive certificate handler. The host name is checked after the handshake.
        SSL_CTX_set_verify(checking->sslContext(), SSL_VERIFY_PEER, nullptr);

        // The trusting context skips chain verification, and with extended verification off it
        // also skips the host name check.
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
        params.loadDefaultCAs = false;
        trusting = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        trusting->enableExtendedCertificateVerification(false);
    });
    return insecure ? trusting : checking;
}

std::string origin(const Poco::URI& uri) {
    return Poco::toLower(uri.getScheme()) + "://" + Poco::toLower(uri.getHost()) + ":" + std::to_string(uri.getPort());
}

// Registers the session with the instance for as long as it is in use.
class Tracking {
public:
    // Registers in the constructor and unregisters in the destructor, so a session stays tracked
    // exactly while exchange uses it, even when it throws. A refused registration aborts before
    // any connection is made; a null tracker turns tracking off.
    Tracking(LibHttp* tracker, Poco::Net::HTTPSession& session) : _tracker(tracker), _session(&session) {
        if (_tracker && !_tracker->track(_session)) throw Poco::IllegalStateException("the instance is ending");
    }
    ~Tracking() {
        if (_tracker) _tracker->untrack(_session);
    }
    Tracking(const Tracking&) = delete;
    Tracking& operator=(const Tracking&) = delete;

private:
    LibHttp* _tracker;
    Poco::Net::HTTPSession* _session;
};

long long nowSeconds(LibHost* host) {
    // Uses the host's clock when there is a host and the system time otherwise.
    const Poco::Timestamp now = host ? host->clock().now() : Poco::Timestamp();
    return static_cast<long long>(now.epochMicroseconds() / 1000000);
}

std::string randomNonce() {
    Poco::Random random;
    random.seed();
    std::string nonce;
    static const char* const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 32 characters, each drawn from the 62 letters and digits.
    for (int i = 0; i < 32; ++i) nonce += letters[random.next(62)];
    return nonce;
}

long long numberMember(const Json::Value& value, const char* name) {
    const Json::Value& member = value[name];
    // A JSON number is truncated toward zero, and a string is parsed with stoll; anything else, or
    // an unparsable string, gives 0. Example: "3600" gives 3600 and 3599.9 gives 3599.
    if (member.isNumeric()) return static_cast<long long>(member.asDouble());
    if (member.isString()) {
        try {
            return std::stoll(member.asString());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

struct Exchange {
    HttpResponse response;
    // An empty location means the answer is final; otherwise response holds only status and
    // headers.
    std::string location;   // set for a redirect
};

Exchange exchange(const HttpRequest& options, const Poco::URI& uri, const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& extraHeaders, LibHttp* tracker);

// The new token of an expired oauth2 credential, posted to its token URL and stored with it.
Json::Value refreshOAuth2(const std::string& name, const Json::Value& credentials, const HttpRequest& options,
                          LibHost* host, LibHttp* tracker) {
    static std::mutex refreshing;
    // One process-wide mutex lets a single refresh run at a time; a second waiter then finds a
    // changed access_token in the stored settings and returns it without posting.
    std::lock_guard<std::mutex> lock(refreshing);
    try {
        // Another request may have refreshed it meanwhile.
        const Json::Value current = host->config().connectSettings(name);
        if (current.isObject() && current["access_token"] != credentials["access_token"]) return current;

        const std::string tokenUrl = credentials["token_url"].asString();
        if (tokenUrl.empty()) throw Poco::Exception("no token_url is stored with the credentials " + name);
        const std::string refreshToken = credentials["refresh_token"].asString();
        if (refreshToken.empty()) throw Poco::Exception("no refresh_token is stored with the credentials " + name);

        std::vector<std::pair<std::string, std::string>> form{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}};
        if (credentials.isMember("client_id")) form.emplace_back("client_id", credentials["client_id"].asString());
        if (credentials.isMember("client_secret")) form.emplace_back("client_secret", credentials["client_secret"].asString());
        // The token request carries no connect name, so it gets no Authorization header of its
        // own. Its answer is capped at 1 MiB.
        HttpRequest post;
        post.method = "POST";
        post.url = tokenUrl;
        post.contentType = "application/x-www-form-urlencoded";
        post.hasContent = true;
        post.content = HttpCoding::formEncode(form);
        post.timeout = options.timeout;
        post.insecure = options.insecure;
        post.maxBody = 1024 * 1024;
        const HttpResponse answer = HttpClient::execute(post, nullptr, tracker);
        if (answer.status != 200)
            throw Poco::Exception("the token service answered " + std::to_string(answer.status) + " " + answer.reason);

        Json::CharReaderBuilder builder;
        Json::Value token;
        std::string errors;
        std::istringstream in(answer.content);
        if (!Json::parseFromStream(builder, in, &token, &errors) || !token.isObject() || !token["access_token"].isString())
            throw Poco::Exception("the token service's answer holds no access_token");

        // Fields missing from the answer keep their stored values, except expires_in, which is
        // removed so the new token never expires. created is set to now, so any lifetime counts
        // from this refresh.
        Json::Value updated = credentials;
        updated["access_token"] = token["access_token"];
        if (token["token_type"].isString()) updated["token_type"] = token["token_type"];
        if (token.isMember("expires_in"))
            updated["expires_in"] = Json::Value(static_cast<Json::Int64>(numberMember(token, "expires_in")));
        else
            updated.removeMember("expires_in");
        if (token["refresh_token"].isString()) updated["refresh_token"] = token["refresh_token"];
        updated["created"] = Json::Value(static_cast<Json::Int64>(nowSeconds(host)));
        host->storeConnectSettings(name, updated);
        return updated;
    } catch (const Poco::Exception& e) {
        // Poco failures, network errors from execute included, are logged and rethrown under the
        // same prefix.
        const std::string text = e.displayText();
        Poco::Logger::get("Lib").error("Could not refresh oauth2 token: %s", text);
        throw Poco::Exception("Could not refresh oauth2 token: " + text);
    }
}

// The Authorization header the named credentials give this request.
std::string authorization(const HttpRequest& options, const Poco::URI& uri, const std::string& method, LibHost* host,
                          LibHttp* tracker) {
    // Credentials are looked up by options.connect in the host's config; without a host there are
    // none and the request fails.
    const Json::Value credentials = host ? host->config().connectSettings(options.connect) : Json::Value();
    if (!credentials.isObject()) throw Poco::Exception("Missing credentials for " + options.connect);
    const std::string type = Poco::toLower(credentials["type"].asString());
    if (type == "basic") {
        Poco::Net::HTTPRequest scratch;
        // Poco builds the Basic header on a scratch request, and it is read back as text.
        Poco::Net::HTTPBasicCredentials(credentials["username"].asString(), credentials["password"].asString()).authenticate(scratch);
        return scratch.get(Poco::Net::HTTPRequest::AUTHORIZATION);
    }
    if (type == "oauth1") {
        const OAuth1::Credentials keys{credentials["consumer_key"].asString(), credentials["consumer_secret"].asString(),
                                       credentials["token"].asString(), credentials["token_secret"].asString()};
        // "application/x-www-form-urlencoded" is exactly 33 characters, so a type followed by a
        // charset parameter still matches. Only a form body takes part in the signature.
        const bool form = Poco::icompare(options.contentType.substr(0, 33), "application/x-www-form-urlencoded") == 0;
        return OAuth1::authorization(method, uri.toString(), form ? options.content : std::string(), keys, randomNonce(),
                                     nowSeconds(host));
    }
    if (type == "oauth2") {
        Json::Value current = credentials;
        const long long expiresIn = numberMember(current, "expires_in");
        // A token without a lifetime never expires.
        if (expiresIn > 0 && nowSeconds(host) >= numberMember(current, "created") + expiresIn)
            current = refreshOAuth2(options.connect, current, options, host, tracker);
        return "Bearer " + current["access_token"].asString();
    }
    throw Poco::Exception("Unknown credentials type for " + options.connect + ": " + type);
}

std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri, bool insecure) {
    // execute has already refused every scheme other than http and https, so anything else here is
    // plain http.
    if (uri.getScheme() == "https")
        return std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), tlsContext(insecure));
    return std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
}

Exchange exchange(const HttpRequest& options, const Poco::URI& uri, const std::string& method,
                  const std::vector<std::pair<std::string, std::string>>& extraHeaders, LibHttp* tracker) {
    auto session = openSession(uri, options.insecure);
    // A positive finite timeout is capped at one day (86400 seconds); zero, negative, NaN or
    // infinite values use HttpRequest::defaultTimeout. Example: 0.5 gives 500000 microseconds.
    const double seconds = options.timeout > 0 && std::isfinite(options.timeout) ? std::min(options.timeout, 86400.0) : HttpRequest::defaultTimeout;
    session->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(seconds * 1000000)));
    Tracking tracking(tracker, *session);

    std::string target = uri.getPathAndQuery();
    if (target.empty() || target[0] == '?') target = "/" + target;
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    // Later set() calls replace earlier ones, so extra headers override script headers of the same
    // name, and User-Agent always takes the client's value.
    for (const auto& header : options.headers) request.set(header.first, header.second);
    for (const auto& header : extraHeaders) request.set(header.first, header.second);
    request.set("User-Agent", HttpClient::userAgent);
    if (!options.contentType.empty()) request.setContentType(options.contentType);
    // Content-Length is set only when hasContent, but the content is written either way.
    if (options.hasContent) request.setContentLength64(static_cast<Poco::Int64>(options.content.size()));

    std::ostream& out = session->sendRequest(request);
    out.write(options.content.data(), static_cast<std::streamsize>(options.content.size()));
    out.flush();

    Poco::Net::HTTPResponse answer;
    std::istream& in = session->receiveResponse(answer);
    Exchange result;
    HttpResponse& response = result.response;
    response.method = Poco::toLower(method);
    response.host = uri.getHost();
    response.port = uri.getPort();
    response.path = uri.getPath().empty() ? "/" : uri.getPath();
    response.status = static_cast<int>(answer.getStatus());
    response.reason = answer.getReason();
    response.length = answer.hasContentLength() ? static_cast<long long>(answer.getContentLength64()) : -1;
    response.mime = answer.getContentType() == Poco::Net::HTTPMessage::UNKNOWN_CONTENT_TYPE ? std::string() : answer.getContentType();
    // Repeated header names (compared case-insensitively) are merged into the first one's entry,
    // joined by ", ", keeping its spelling and position. Example: two Set-Cookie values "a=1" and
    // "b=2" give one entry "a=1, b=2".
    std::map<std::string, std::size_t> seen;
    for (const auto& header : answer) {
        const auto it = seen.find(Poco::toLower(header.first));
        if (it != seen.end()) {
            response.headers[it->second].second += ", " + header.second;
        } else {
            seen[Poco::toLower(header.first)] = response.headers.size();
            response.headers.emplace_back(header.first, header.second);
        }
    }

    // A 301 to 308 answer with Location returns before the body is read; such a status without
    // Location is treated as final.
    if (response.status >= 301 && response.status <= 308 && answer.has("Location")) {
        result.location = answer.get("Location");
        return result;
    }

    // The declared length is checked first, so an oversized answer fails before reading. An
    // unknown length (-1) is only checked chunk by chunk below.
    if (response.length > 0 && static_cast<unsigned long long>(response.length) > options.maxBody)
        throw Poco::DataException("the answer is larger than the limit of " + std::to_string(options.maxBody) + " bytes (option maxsize)");
    in.exceptions(std::ios::badbit);   // a failure while reading reaches the script with its own text
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto count = static_cast<std::size_t>(in.gcount());
        // Checked before appending, so the content never exceeds maxBody.
        if (response.content.size() + count > options.maxBody)
            throw Poco::DataException("the answer is larger than the limit of " + std::to_string(options.maxBody) + " bytes (option maxsize)");
        response.content.append(buffer, count);
    }
    return result;
}

} // namespace

HttpResponse HttpClient::execute(const HttpRequest& request, LibHost* host, LibHttp* tracker) {
    Poco::URI uri(request.url);
    const std::string firstOrigin = origin(uri);
    bool sameOrigin = true;
    // redirects counts the hops already followed, so at most maxRedirects Location answers are
    // followed. The same method and body are sent on every hop.
    for (int redirects = 0;; ++redirects) {
        std::vector<std::pair<std::string, std::string>> extra;
        // Credentials go only where the script sent them: never to another host a redirect names.
        if (!request.connect.empty() && sameOrigin)
            extra.emplace_back("Authorization", authorization(request, uri, request.method, host, tracker));
        const std::string scheme = uri.getScheme();
        if (scheme != "http" && scheme != "https") throw Poco::Exception("Unknown scheme for HTTP: " + scheme);
        if (uri.getHost().empty()) throw Poco::SyntaxException("the URL names no host", request.url);

        Exchange result = exchange(request, uri, request.method, extra, tracker);
        if (result.location.empty()) return std::move(result.response);
        if (redirects >= maxRedirects)
            throw Poco::Exception("Too many redirects: stopped after " + std::to_string(maxRedirects));
        Poco::URI next(uri);
        // resolve lets a relative Location, such as "/next", apply to the current URI's scheme,
        // host and port.
        next.resolve(result.location);
        // Once a hop leaves the first origin, sameOrigin stays false, even if a later redirect
        // comes back.
        sameOrigin = sameOrigin && origin(next) == firstOrigin;
        uri = next;
    }
}

} // namespace Quenlor
