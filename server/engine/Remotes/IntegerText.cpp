/*
 * Parses a signed decimal integer from remote-file text, with optional comma grouping, into a
 * caller's variable, checking a range. On any failure it returns false and leaves value untouched.
 */
#include "Remotes/IntegerText.h"

#include <limits>

namespace Quenlor {

bool parseInteger(const std::string& text, int64_t minimum, int64_t maximum, bool thousandsSeparators, int64_t& value) {
    std::size_t i = 0;
    bool negative = false;
    // Only one leading sign is taken: "+5" gives 5, "-5" gives -5, and "--5" fails at the second
    // "-".
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            // Far beyond any range asked for; stops the sum from overflowing.
            if (n > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return false;
            digits = true;
        } else if (c != ',' || !thousandsSeparators || !digits) {
            return false;
        }
    }
    // A sign alone or empty text has no digits and fails.
    if (!digits) return false;
    if (negative) n = -n;
    if (n < minimum || n > maximum) return false;
    value = n;
    return true;
}

} // namespace Quenlor
