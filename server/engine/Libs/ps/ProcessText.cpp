/*
 * Splits command lines into words and trims whitespace from text.
 */
#include "Libs/ps/ProcessText.h"

namespace Quenlor {

std::vector<std::string> splitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : line) {
        // Quotes toggle quoting and are dropped, so a  "b c" gives a and b c; only spaces split,
        // and repeated spaces add no empty word.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string trimmedText(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Empty or all-whitespace text gives an empty string.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace Quenlor
