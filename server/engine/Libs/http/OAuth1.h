#pragma once
// OAuth 1.0 request signing with HMAC-SHA1 (RFC 5849): the parameters of the URI's query, of a form
// body and the protocol's own, normalised into the signature base string.

#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class OAuth1 {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    struct Credentials {
        std::string consumerKey;
        std::string consumerSecret;
        std::string token;
        std::string tokenSecret;
    };

    // The protocol parameters of one request, without the signature.
    static Parameters protocolParameters(const Credentials& credentials, const std::string& nonce, long long timestamp);

    // "METHOD&base URI&parameters", each part percent-encoded. uri is the whole request URI; form is a
    // form-encoded body ("" when the body is not a form).
    static std::string baseString(const std::string& method, const std::string& uri, const std::string& form,
                                  const Parameters& protocol);
    // Base64 of HMAC-SHA1 over baseString with the key "consumer secret&token secret".
    static std::string signature(const std::string& baseString, const Credentials& credentials);

    // The value of the Authorization header: "OAuth " and the protocol parameters with the signature.
    static std::string authorization(const std::string& method, const std::string& uri, const std::string& form,
                                     const Credentials& credentials, const std::string& nonce, long long timestamp);

    // The pairs of a form-encoded text ("+" is a space; a name without "=" has the empty value).
    static Parameters parseForm(const std::string& text);
};

} // namespace Quenlor
