#pragma once
// Decimal integers as remote files write them (meta.prop values, layout attributes).

#include <cstdint>
#include <string>

namespace Quenlor {

// An optional sign, then decimal digits, nothing else (no blanks: callers trim where they allow them);
// with thousandsSeparators a "," after a digit is skipped ("1,000"). True with value set when the
// number lies within [minimum, maximum].
bool parseInteger(const std::string& text, int64_t minimum, int64_t maximum, bool thousandsSeparators, int64_t& value);

} // namespace Quenlor
