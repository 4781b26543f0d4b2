#pragma once
// ObjectWriter: the tagged, named value stream every wire record is written to (binary or JSON).

#include <cstdint>
#include <string>

namespace Quenlor {

// One byte in the binary form; the JSON reader also reports -1 for any scalar value.
struct TypeTag {
    static constexpr uint8_t End = 0;
    static constexpr uint8_t Root = 1;
    static constexpr uint8_t Object = 2;
    static constexpr uint8_t Int = 3;
    static constexpr uint8_t Bool = 4;
    static constexpr uint8_t String = 5;
    static constexpr uint8_t Array = 6;
    static constexpr uint8_t Binary = 7;
    static constexpr uint8_t Byte = 8;
    static constexpr uint8_t Double = 9;
};

class ObjectWriter {
public:
    virtual ~ObjectWriter();
    // Begins a structure (Root, Object, Array) or ends the current one (End).
    virtual void writeMarker(uint8_t tag) = 0;
    // Names the structure just begun.
    virtual void writeName(const std::string& name) = 0;
    virtual void writeInt(const std::string& name, int32_t value) = 0;
    virtual void writeBool(const std::string& name, bool value) = 0;
    virtual void writeString(const std::string& name, const std::string& value) = 0;
    virtual void writeBinary(const std::string& name, const std::string& value) = 0;
    virtual void writeByte(const std::string& name, uint8_t value) = 0;
    virtual void writeDouble(const std::string& name, double value) = 0;
};

} // namespace Quenlor
