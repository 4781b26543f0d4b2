/*
 * Converts between UTF-8 bytes and code-point strings, and provides the character-level operations
 * on them: Lua-style range resolution, plain-text search, case mapping, trimming, splitting and
 * replacing. decode checks each multi-byte sequence through leadInfo, which reports the sequence
 * length, the lead byte's payload bits and the allowed range of the second byte. A sequence that
 * fails yields one replacement character. Every other function works on already decoded Chars and
 * keeps no state between calls.
 */
#include "Libs/utf8/Utf8Text.h"

#include <Poco/Unicode.h>

#include <algorithm>

namespace Quenlor {

namespace {

// The allowed range of the second byte after a lead byte; the further bytes are always 80..BF.
bool leadInfo(unsigned char lead, int& length, unsigned char& low, unsigned char& high, char32_t& bits) {
    // Continuation bytes default to 80..BF; only the leads E0, ED, F0 and F4 narrow the second
    // byte, and C0, C1 and F5..FF fall to false.
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        bits = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        bits = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;          // no overlong forms
        if (lead == 0xED) high = 0x9F;         // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        bits = lead & 0x07;
        if (lead == 0xF0) low = 0x90;          // no overlong forms
        if (lead == 0xF4) high = 0x8F;         // nothing beyond U+10FFFF
    } else {
        return false;
    }
    return true;
}

} // namespace

Utf8Text::Chars Utf8Text::decode(const std::string& bytes) {
    Chars out;
    // Each code point takes at least one byte, so the decoded length never exceeds the byte count.
    out.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0, high = 0;
        char32_t c = 0;
        // A stray continuation byte or an unusable lead gives one U+FFFD and skips only that byte.
        if (!leadInfo(lead, length, low, high, c)) {
            out.push_back(replacement);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            // Past the end the byte reads as 0, which is below every minimum, so a cut-short
            // sequence ends incomplete.
            const auto byte = next < size ? static_cast<unsigned char>(bytes[next]) : 0;
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next >= size || byte < min || byte > max) {
                complete = false;
                break;
            }
            // For E2 82 AC: bits start at 0x02, then (0x02<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
            // 0x20AC.
            c = (c << 6) | (byte & 0x3F);
        }
        // A broken sequence is one U+FFFD; the byte that broke it starts the next character.
        out.push_back(complete ? c : replacement);
        // When broken, next still points at the failing byte, so it is read again as a lead: E2 41
        // gives U+FFFD then 'A'.
        i = next;
    }
    return out;
}

std::string Utf8Text::encode(char32_t c) {
    std::string out;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string Utf8Text::encode(const Chars& chars) {
    std::string out;
    out.reserve(chars.size());
    // ASCII is appended directly, which avoids building a temporary string for each character.
    for (char32_t c : chars) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += encode(c);
    }
    return out;
}

std::pair<std::size_t, std::size_t> Utf8Text::range(long long i, long long j, std::size_t count) {
    const auto n = static_cast<long long>(count);
    // With count 5, i = -2 becomes 4 and j = -1 becomes 5, giving {3, 5}; i = -10 clamps to 1.
    if (i < 0) i = std::max(n + i + 1, 1LL);
    if (i == 0) i = 1;
    if (j < 0) j = n + j + 1;
    if (j > n) j = n;
    // Empty results, for example i = 7 over 5 characters or j = 0, are all returned as {0, 0}.
    if (i > j) return {0, 0};
    return {static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j)};
}

std::size_t Utf8Text::find(const Chars& text, const Chars& needle, std::size_t from) {
    // Without this check, an empty needle with from past the end would not give npos.
    if (from > text.size()) return Chars::npos;
    return text.find(needle, from);
}

std::size_t Utf8Text::findLast(const Chars& text, const Chars& needle, std::size_t from) {
    // A from beyond the text searches backwards from its end.
    return text.rfind(needle, from);
}

Utf8Text::Chars Utf8Text::toLower(Chars text) {
    for (char32_t& c : text) c = static_cast<char32_t>(Poco::Unicode::toLower(static_cast<int>(c)));
    return text;
}

Utf8Text::Chars Utf8Text::toUpper(Chars text) {
    for (char32_t& c : text) c = static_cast<char32_t>(Poco::Unicode::toUpper(static_cast<int>(c)));
    return text;
}

bool Utf8Text::equalsIgnoringCase(const Chars& a, const Chars& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // Lower-case mapping is only looked up when the raw code points differ.
        if (Poco::Unicode::toLower(static_cast<int>(a[i])) != Poco::Unicode::toLower(static_cast<int>(b[i]))) return false;
    }
    return true;
}

bool Utf8Text::isSpace(char32_t c) {
    // The table knows the separators; the control characters that act as white space are added.
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || Poco::Unicode::isSpace(static_cast<int>(c));
}

Utf8Text::Chars Utf8Text::trim(const Chars& text, const Chars* chars) {
    // When chars is given, only its characters are dropped, and white space is then kept.
    const auto drop = [chars](char32_t c) { return chars ? chars->find(c) != Chars::npos : isSpace(c); };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && drop(text[first])) ++first;
    while (last > first && drop(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::vector<Utf8Text::Chars> Utf8Text::split(const Chars& text, const Chars& separator, std::size_t max) {
    std::vector<Chars> parts;
    if (separator.empty()) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Once a single slot remains, the rest of the text becomes the last part: "abcd" with
            // max 2 gives "a" and "bcd".
            if (max > 0 && parts.size() + 1 == max) {
                parts.push_back(text.substr(i));
                return parts;
            }
            parts.push_back(Chars(1, text[i]));
        }
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        // Searching stops once max - 1 parts exist, so "a,b,c" split on "," with max 2 gives "a"
        // and "b,c"; an empty text gives one empty part.
        const std::size_t at = (max > 0 && parts.size() + 1 == max) ? Chars::npos : text.find(separator, start);
        if (at == Chars::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::vector<Utf8Text::Chars> Utf8Text::splitWords(const Chars& text) {
    std::vector<Chars> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        // Runs of spaces add no empty parts, so a text made only of white space gives none.
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

std::size_t Utf8Text::replace(Chars& text, const Chars& pattern, const Chars& with, std::size_t max) {
    // An empty pattern would match at every position, so the text is returned untouched.
    if (pattern.empty()) return 0;
    Chars out;
    std::size_t count = 0;
    std::size_t start = 0;
    while (max == 0 || count < max) {
        const std::size_t at = text.find(pattern, start);
        if (at == Chars::npos) break;
        out.append(text, start, at - start);
        out += with;
        start = at + pattern.size();
        ++count;
    }
    // With no match, the text keeps its contents and no copy is swapped in.
    if (count == 0) return 0;
    out.append(text, start, Chars::npos);
    text.swap(out);
    return count;
}

} // namespace Quenlor
