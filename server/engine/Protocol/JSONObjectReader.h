#pragma once
// JSONObjectReader: reads the JSON form. The whole text is parsed at construction and flattened
// into entries (tag, name, value); unparsable text reads as an empty packet. A value of the wrong
// JSON type for a known key fails with Poco::DataFormatException carrying the conversion error.

#include "Protocol/ObjectReader.h"

#include <json/value.h>

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace Quenlor {

class JSONObjectReader : public ObjectReader {
public:
    // The tag of every scalar entry.
    static constexpr int ScalarTag = -1;

    explicit JSONObjectReader(std::istream& in);
    explicit JSONObjectReader(const std::string& text);
    // The entries point into the parsed document.
    JSONObjectReader(const JSONObjectReader&) = delete;
    JSONObjectReader& operator=(const JSONObjectReader&) = delete;

    int readTag() override;
    std::string readName() override;
    int32_t readInt() override;
    bool readBool() override;
    std::string readString() override;
    std::string readBinary() override;
    uint8_t readByte() override;
    double readDouble() override;

    // Whether the text parsed.
    bool parsed() const { return _parsed; }

private:
    struct Entry {
        int tag;
        std::string name;
        const Json::Value* value;
    };
    void parse(const std::string& text);
    void addMembers(const Json::Value& value);
    void addEntry(const std::string& name, const Json::Value& value);
    const Json::Value& current() const;

    Json::Value _root;
    std::vector<Entry> _entries;
    std::size_t _next = 0;
    bool _parsed = false;
};

} // namespace Quenlor
