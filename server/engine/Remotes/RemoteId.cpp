#include "Remotes/RemoteId.h"

#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Unicode.h>

#include <vector>

namespace Quenlor {

namespace {

bool isIdChar(int cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
           cp == '.' || cp == '_';
}

// ASCII blanks (tab and line breaks included) and the Unicode space separators.
bool isBlank(int cp) {
    if (cp < 0) return false;
    if (cp < 0x80) return Poco::Ascii::isSpace(cp);
    return Poco::Unicode::isSpace(cp);
}

} // namespace

void checkIdOrThrow(const std::string& id) {
    if (id.empty()) throw Poco::InvalidArgumentException("id cannot be empty");

    // Code points, so that a multi-byte blank (no-break space) counts as a blank; a malformed byte gives -1.
    Poco::UTF8Encoding utf8;
    std::vector<int> codePoints;
    for (Poco::TextIterator it(id, utf8), end(id); it != end; ++it) codePoints.push_back(*it);

    for (int cp : codePoints) {
        if (isBlank(cp)) throw Poco::Exception("id may not contain spaces");
    }
    for (int cp : codePoints) {
        if (!isIdChar(cp)) throw Poco::Exception("id may only contain alpha-numeric characters and: - . _");
    }
}

bool checkId(const std::string& id, std::string& message) {
    try {
        checkIdOrThrow(id);
        return true;
    } catch (const Poco::Exception& e) {
        message = e.displayText();
        return false;
    }
}

} // namespace Quenlor
