#pragma once
// JSONObjectWriter: the JSON form of the record stream, for the browser client.

#include "Protocol/ObjectWriter.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace Quenlor {

class JSONObjectWriter : public ObjectWriter {
public:
    JSONObjectWriter();

    void writeMarker(uint8_t tag) override;
    void writeName(const std::string& name) override;
    void writeInt(const std::string& name, int32_t value) override;
    void writeBool(const std::string& name, bool value) override;
    void writeString(const std::string& name, const std::string& value) override;
    void writeBinary(const std::string& name, const std::string& value) override;
    void writeByte(const std::string& name, uint8_t value) override;
    void writeDouble(const std::string& name, double value) override;

    // The top frame's value as styled JSON text (members sorted by name, three-space indentation,
    // a line break at the end).
    std::string text() const;
    // The top frame's value.
    const Json::Value& value() const;

private:
    struct Frame {
        std::string name;
        Json::Value value;
    };
    Frame& top();
    void store(const std::string& name, Json::Value value);

    std::vector<Frame> _frames;   // the bottom frame is the root object
};

} // namespace Quenlor
