/*
 * Reads and writes the line-based property format. Blank characters before an entry are skipped,
 * and lines starting with '#' or '!' are comments. A key runs up to '=', ':' or the end of the
 * line. A value resolves backslash escapes and line continuations, and only blanks that appear
 * literally at its ends are trimmed. escapeValue produces the escapes that readValue undoes, so
 * that written values read back the same.
 */
#include "Remotes/PropertyFile.h"

#include <cctype>
#include <utility>
#include <vector>

namespace Quenlor {

namespace {

constexpr int eof = std::char_traits<char>::eof();

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// One character of a value: its code and whether it stood in the file as itself (only those are trimmed).
struct ValueChar {
    char c;
    bool literal;
};

// Reads the next character of a value, resolving escapes and line continuations; false at the end of the line.
bool readValueChar(std::istream& in, ValueChar& out) {
    for (;;) {
        int c = in.get();
        // A line break ends the value; the rest of a CRLF pair is skipped by read as a blank.
        if (c == eof || c == '\n' || c == '\r') return false;
        if (c != '\\') {
            out = {static_cast<char>(c), true};
            return true;
        }
        c = in.get();
        switch (c) {
        // A backslash at the very end of the input is dropped and ends the value.
        case eof: return false;
        case 't': out = {'\t', false}; return true;
        case 'n': out = {'\n', false}; return true;
        case 'r': out = {'\r', false}; return true;
        case 'f': out = {'\f', false}; return true;
        // A backslash before a line break joins the next line. That line's leading blanks are kept
        // as literal characters: "x\" followed by a line "  y" reads as "x  y".
        case '\r':
            if (in.peek() == '\n') in.get();
            continue;
        case '\n':
            continue;
        default:
            out = {static_cast<char>(c), false};
            return true;
        }
    }
}

std::string readValue(std::istream& in) {
    std::vector<ValueChar> chars;
    ValueChar vc{};
    while (readValueChar(in, vc)) chars.push_back(vc);
    // Blanks written in the file surround the value; escaped ones belong to it.
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && chars[begin].literal && isBlank(static_cast<unsigned char>(chars[begin].c))) ++begin;
    while (end > begin && chars[end - 1].literal && isBlank(static_cast<unsigned char>(chars[end - 1].c))) --end;
    std::string value;
    value.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) value += chars[i].c;
    return value;
}

} // namespace

void PropertyFile::read(std::istream& in, Entries& entries) {
    for (;;) {
        int c = in.get();
        while (c != eof && isBlank(c)) c = in.get();
        if (c == eof) return;
        // A comment marker is recognised only as the first non-blank character of a line.
        if (c == '#' || c == '!') {
            while (c != eof && c != '\n' && c != '\r') c = in.get();
            continue;
        }
        std::string key;
        // The key is taken raw, without escapes. A line with no separator, such as "foo", gives
        // the key "foo" an empty value.
        while (c != eof && c != '=' && c != ':' && c != '\n' && c != '\r') {
            key += static_cast<char>(c);
            c = in.get();
        }
        std::string value;
        // When the key ended at a line break or end of input, the value stays empty.
        if (c == '=' || c == ':') value = readValue(in);
        // The key is trimmed at both ends but keeps its inner blanks.
        entries[trim(key)] = std::move(value);
    }
}

std::string PropertyFile::escapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case ' ':
        case '\v':
            if (i == 0 || i + 1 == value.size()) out += '\\';
            out += c;
            break;
        default: out += c; break;
        }
    }
    return out;
}

// std::map iterates in key order, so the output is sorted by key.
void PropertyFile::write(std::ostream& out, const Entries& entries) {
    for (const auto& [key, value] : entries) out << key << ": " << escapeValue(value) << "\n";
}

} // namespace Quenlor
