#pragma once
// Text as code points: what the utf8 library and its UTF8String objects compute with. Every byte
// sequence decodes; what is not UTF-8 reads as U+FFFD, one per broken sequence.

#include <cstddef>
#include <string>
#include <vector>

namespace Quenlor {

class Utf8Text {
public:
    using Chars = std::u32string;

    static constexpr char32_t replacement = 0xFFFD;

    // Decodes bytes; an invalid or cut-short sequence (overlong forms, surrogates, beyond U+10FFFF)
    // gives one U+FFFD for its longest valid-looking start, then decoding goes on after it.
    static Chars decode(const std::string& bytes);
    static std::string encode(const Chars& chars);
    // One code point; anything outside U+0000..U+10FFFF or a surrogate gives U+FFFD.
    static std::string encode(char32_t c);

    // Lua positions over count characters: 1-based, negative from the end (-1 is the last). The
    // range i..j as [first, last) in 0-based indices, empty when it selects nothing.
    static std::pair<std::size_t, std::size_t> range(long long i, long long j, std::size_t count);

    // 0-based index of the first occurrence of needle at or after from; npos when absent.
    static std::size_t find(const Chars& text, const Chars& needle, std::size_t from = 0);
    // 0-based index of the last occurrence starting at or before from (npos: anywhere); npos when absent.
    static std::size_t findLast(const Chars& text, const Chars& needle, std::size_t from = Chars::npos);

    // Per-character case mapping (one code point to one code point).
    static Chars toLower(Chars text);
    static Chars toUpper(Chars text);
    // Equal when equal after mapping both sides to lower case.
    static bool equalsIgnoringCase(const Chars& a, const Chars& b);

    static bool isSpace(char32_t c);
    // Drops leading and trailing characters: white space, or any character of chars when given.
    static Chars trim(const Chars& text, const Chars* chars = nullptr);

    // Plain separator: every occurrence splits (empty parts kept, so join gives the text back); an empty
    // separator splits into characters; at most max parts when max > 0 (the last keeps the rest).
    static std::vector<Chars> split(const Chars& text, const Chars& separator, std::size_t max = 0);
    // No separator: the runs of non-space characters.
    static std::vector<Chars> splitWords(const Chars& text);

    // Replaces occurrences of plain text from left to right, at most max when max > 0; returns the
    // number replaced. An empty pattern replaces nothing.
    static std::size_t replace(Chars& text, const Chars& pattern, const Chars& with, std::size_t max = 0);
};

} // namespace Quenlor
