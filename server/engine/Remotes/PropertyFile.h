#pragma once
// Property files (meta.prop, settings.prop): reading and writing the line format shared by both.

#include <istream>
#include <map>
#include <ostream>
#include <string>

namespace Quenlor {

class PropertyFile {
public:
    using Entries = std::map<std::string, std::string>;

    // Reads every entry of the text into entries; a later line with the same key replaces the earlier value.
    static void read(std::istream& in, Entries& entries);

    // Writes one "key: value" line per entry in key order, with the value escaped.
    static void write(std::ostream& out, const Entries& entries);

    // The value as written to a file: tab, newline, form feed, carriage return and backslash as
    // "\t", "\n", "\f", "\r", "\\"; a blank at either end as "\ " so that reading keeps it.
    static std::string escapeValue(const std::string& value);
};

} // namespace Quenlor
