#pragma once
// Texts around the programs the libraries run: command lines split into words, outputs trimmed.

#include <string>
#include <vector>

namespace Quenlor {

// Words of a command line: a double quote toggles quoting and is dropped; a space outside quotes ends a
// word; empty words are skipped.
std::vector<std::string> splitCommandLine(const std::string& line);

// Without white space at either end.
std::string trimmedText(const std::string& text);

} // namespace Quenlor
