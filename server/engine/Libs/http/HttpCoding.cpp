/*
 * Implements the library's byte-level codings: percent-encoding, URL decoding and HTML entities.
 * Form and component encoding both go through percentEncode and differ only in whether a space
 * becomes "+". urlDecode accepts the output of either. htmlDecode resolves names through a table
 * built once on first use, writes code points as UTF-8 through appendUtf8, and copies any "&" it
 * cannot resolve unchanged. Apart from that table, no state is shared between calls.
 */
#include "Libs/http/HttpCoding.h"

#include <Poco/UTF8Encoding.h>

#include <cctype>
#include <cstdlib>
#include <map>

namespace Quenlor {

namespace {

// The byte arrives as unsigned char because std::isalnum is undefined for negative values, which a
// plain char above 127 would give.
bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string percentEncode(const std::string& text, bool spaceAsPlus) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            // The high nibble comes first, then the low one: the UTF-8 byte 0xC3 becomes "%C3",
            // and a space becomes "%20" when spaceAsPlus is false.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Returning -1 instead of throwing lets urlDecode test both digits first and keep a malformed
// escape as literal text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF8Encoding::convert writes one to four bytes and returns how many; 0xE9 gives the two bytes C3
// A9.
void appendUtf8(std::string& out, int codePoint) {
    unsigned char bytes[4];
    const int length = Poco::UTF8Encoding().convert(codePoint, bytes, sizeof bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

const std::map<std::string, int>& namedEntities() {
    // The function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe, so concurrent decodes share one table.
    static const std::map<std::string, int> names = [] {
        std::map<std::string, int> map{{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        // The Latin-1 names, code points 160 to 255 in order.
        static const char* const latin1[] = {
            "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar", "sect", "uml", "copy", "ordf", "laquo",
            "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute", "micro", "para", "middot",
            "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",
            "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave", "Iacute",
            "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash",
            "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde",
            "auml", "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc",
            "iuml", "eth", "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave",
            "uacute", "ucirc", "uuml", "yacute", "thorn", "yuml"};
        // Entry i maps to 160 + i, so "nbsp" is 160 and "yuml", the 96th name, is 255. The names
        // are case-sensitive map keys, so "Agrave" (192) and "agrave" (224) differ.
        for (int i = 0; i < 96; ++i) map[latin1[i]] = 160 + i;
        map["euro"] = 0x20AC;
        map["hellip"] = 0x2026;
        map["ndash"] = 0x2013;
        map["mdash"] = 0x2014;
        return map;
    }();
    return names;
}

} // namespace

std::string HttpCoding::formEncode(const std::string& text) { return percentEncode(text, true); }

// An empty vector gives "". The pair {"a b", "x&y"} becomes "a+b=x%26y".
std::string HttpCoding::formEncode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& pair : pairs) {
        if (!out.empty()) out += '&';
        out += formEncode(pair.first) + "=" + formEncode(pair.second);
    }
    return out;
}

std::string HttpCoding::componentEncode(const std::string& text) { return percentEncode(text, false); }

// "+" is always read as a space, so a literal plus must arrive as "%2B". For example, "a%2Bb+c"
// decodes to "a+b c" and "%4" stays "%4". "%00" yields a NUL byte inside the string.
std::string HttpCoding::urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // Skipping the two digits makes the loop's own increment step past the whole escape.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Bytes of 0x80 and above never match a case, so multi-byte UTF-8 passes through untouched.
std::string HttpCoding::htmlEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string HttpCoding::htmlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t semicolon = text.find(';', i + 1);
        // An entity is tried only when its ";" lies within 12 bytes of the "&" (name at most 11
        // bytes). A stray "&" therefore does not search far ahead. Only the "&" is copied here;
        // the bytes after it are scanned normally on the next passes.
        if (semicolon == std::string::npos || semicolon - i > 12) {
            out += '&';
            continue;
        }
        const std::string entity = text.substr(i + 1, semicolon - i - 1);
        int codePoint = -1;
        // "&#;" and "&#x;" leave digits empty and stay literal, as does "&#12a;" (not all
        // decimal).
        if (entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string digits = entity.substr(hex ? 2 : 1);
            if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
                const long value = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
                // Zero, values above 0x10FFFF and the surrogate range D800-DFFF are not code
                // points that UTF-8 may carry, so they stay literal. An over-long hex value
                // saturates strtol and fails the same test.
                if (value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) codePoint = static_cast<int>(value);
            }
        } else {
            const auto named = namedEntities().find(entity);
            if (named != namedEntities().end()) codePoint = named->second;
        }
        if (codePoint < 0) {
            out += '&';
            continue;
        }
        // "&#233;" and "&eacute;" both append C3 A9. Setting i to the semicolon lets the loop's
        // increment move past it.
        appendUtf8(out, codePoint);
        i = semicolon;
    }
    return out;
}

} // namespace Quenlor
