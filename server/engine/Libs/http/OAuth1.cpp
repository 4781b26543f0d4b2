/*
 * Builds the OAuth 1.0 HMAC-SHA1 Authorization header value. authorization takes the protocol
 * parameters, feeds them with the URI's query and any form body into baseString, and signs the
 * result with signature. It then adds the signature and renders every pair sorted and encoded. All
 * encoding uses componentEncode, so only letters, digits and "-_.~" stay unescaped. Nonce and
 * timestamp come from the caller, so equal inputs always yield the same header.
 */
#include "Libs/http/OAuth1.h"

#include "Libs/http/HttpCoding.h"

#include <Poco/Base64Encoder.h>
#include <Poco/HMACEngine.h>
#include <Poco/SHA1Engine.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>

namespace Quenlor {

namespace {

std::string encode(const std::string& text) { return HttpCoding::componentEncode(text); }

// scheme://host[:port]/path: scheme and host in lower case, the default port left out.
std::string baseUri(const Poco::URI& uri) {
    std::string scheme = uri.getScheme();
    std::string host = uri.getHost();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string text = scheme + "://" + host;
    const unsigned short port = uri.getPort();
    if (!((scheme == "http" && port == 80) || (scheme == "https" && port == 443))) text += ":" + std::to_string(port);
    const std::string path = uri.getPath();
    // An empty path is signed as "/", since the base URI always carries one.
    text += path.empty() ? "/" : path;
    return text;
}

} // namespace

OAuth1::Parameters OAuth1::protocolParameters(const Credentials& credentials, const std::string& nonce, long long timestamp) {
    Parameters parameters{{"oauth_consumer_key", credentials.consumerKey},
                          {"oauth_nonce", nonce},
                          {"oauth_signature_method", "HMAC-SHA1"},
                          {"oauth_timestamp", std::to_string(timestamp)}};
    // With an empty token, oauth_token is left out entirely rather than sent empty. The order here
    // does not matter because authorization sorts later.
    if (!credentials.token.empty()) parameters.emplace_back("oauth_token", credentials.token);
    parameters.emplace_back("oauth_version", "1.0");
    return parameters;
}

OAuth1::Parameters OAuth1::parseForm(const std::string& text) {
    Parameters pairs;
    std::size_t start = 0;
    // Using "<=" lets a trailing item without "&" be read. Empty items, as in "a&&b" or an empty
    // text, are skipped, and "a=1&b&=c" gives (a,1), (b,""), ("",c).
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t equals = item.find('=');
            if (equals == std::string::npos)
                pairs.emplace_back(HttpCoding::urlDecode(item), "");
            else
                pairs.emplace_back(HttpCoding::urlDecode(item.substr(0, equals)), HttpCoding::urlDecode(item.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

std::string OAuth1::baseString(const std::string& method, const std::string& uri, const std::string& form,
                               const Parameters& protocol) {
    const Poco::URI parsed(uri);
    std::vector<std::pair<std::string, std::string>> encoded;
    const auto add = [&](const Parameters& parameters) {
        for (const auto& p : parameters) encoded.emplace_back(encode(p.first), encode(p.second));
    };
    // Query and form values are decoded, then encoded exactly once below. A value sent as "%7e" or
    // "~" therefore signs the same.
    add(parseForm(parsed.getRawQuery()));
    add(parseForm(form));
    Parameters own;
    for (const auto& p : protocol)
        if (p.first != "oauth_signature" && p.first != "realm") own.push_back(p);
    add(own);
    // Sorting the encoded pairs orders by name, then by value for duplicate names, in byte order.
    // For example, b=2, a=2, a=1 normalise to "a=1&a=2&b=2".
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (const auto& p : encoded) {
        if (!normalized.empty()) normalized += '&';
        normalized += p.first + "=" + p.second;
    }
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The normalised parameters are encoded a second time here, so "=" and "&" inside them become
    // %3D and %26.
    return upper + "&" + encode(baseUri(parsed)) + "&" + encode(normalized);
}

std::string OAuth1::signature(const std::string& baseString, const Credentials& credentials) {
    // Both secrets are encoded before joining, and an empty token secret leaves the key ending in
    // "&".
    Poco::HMACEngine<Poco::SHA1Engine> hmac(encode(credentials.consumerSecret) + "&" + encode(credentials.tokenSecret));
    hmac.update(baseString);
    const Poco::DigestEngine::Digest& digest = hmac.digest();
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // A line length of 0 keeps the Base64 output free of line breaks, which would split the header
    // value.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    // close flushes the last partial group and its "=" padding; reading out before it would lose
    // them.
    encoder.close();
    return out.str();
}

std::string OAuth1::authorization(const std::string& method, const std::string& uri, const std::string& form,
                                  const Credentials& credentials, const std::string& nonce, long long timestamp) {
    Parameters parameters = protocolParameters(credentials, nonce, timestamp);
    parameters.emplace_back("oauth_signature", signature(baseString(method, uri, form, parameters), credentials));
    // The signature is sorted in among the other parameters. Each value is encoded and quoted, so
    // a "+" in the Base64 becomes %2B.
    std::sort(parameters.begin(), parameters.end());
    std::string header = "OAuth ";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i) header += ", ";
        header += encode(parameters[i].first) + "=\"" + encode(parameters[i].second) + "\"";
    }
    return header;
}

} // namespace Quenlor
