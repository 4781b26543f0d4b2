#pragma once
// Remote id rules: non-empty, only ASCII letters and digits, "-", "." and "_".

#include <string>

namespace Quenlor {

// Throws Poco::InvalidArgumentException for an empty id and Poco::Exception for a blank or any other
// character outside the set.
void checkIdOrThrow(const std::string& id);

// True for a valid id; otherwise false with the failure's display text ("Exception: id may not contain spaces").
bool checkId(const std::string& id, std::string& message);

} // namespace Quenlor
