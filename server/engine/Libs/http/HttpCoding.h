#pragma once
// The text codings of the http library: percent-encoding of URLs and forms, and HTML entities.

#include <string>
#include <utility>
#include <vector>

namespace Quenlor {

class HttpCoding {
public:
    // Form encoding (application/x-www-form-urlencoded): letters, digits and "-_.~" stay, a space
    // becomes "+", every other byte "%XX".
    static std::string formEncode(const std::string& text);
    // "name=value" pairs, form-encoded, joined by "&", in the order given.
    static std::string formEncode(const std::vector<std::pair<std::string, std::string>>& pairs);
    // URI component encoding (RFC 3986): letters, digits and "-_.~" stay, every other byte "%XX".
    static std::string componentEncode(const std::string& text);
    // "%XX" becomes its byte and "+" a space; a "%" without two hexadecimal digits stays as written.
    static std::string urlDecode(const std::string& text);

    // & < > " ' as &amp; &lt; &gt; &quot; &#39;.
    static std::string htmlEncode(const std::string& text);
    // Named entities (amp, lt, gt, quot, apos, nbsp and the Latin-1 names) and numeric ones
    // (&#233; &#xE9;) become UTF-8; anything else stays as written.
    static std::string htmlDecode(const std::string& text);
};

} // namespace Quenlor
