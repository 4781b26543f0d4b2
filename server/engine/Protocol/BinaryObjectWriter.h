#pragma once
// BinaryObjectWriter: the binary form of the record stream (tags, NUL-terminated names,
// big-endian numbers), appended straight to the caller's buffer.

#include "Protocol/ObjectWriter.h"

#include <string>

namespace Quenlor {

class BinaryObjectWriter final : public ObjectWriter {
public:
    // Appends to out, which belongs to the caller.
    explicit BinaryObjectWriter(std::string& out) : _out(out) {}

    void writeMarker(uint8_t tag) override;
    void writeName(const std::string& name) override;
    void writeInt(const std::string& name, int32_t value) override;
    void writeBool(const std::string& name, bool value) override;
    void writeString(const std::string& name, const std::string& value) override;
    void writeBinary(const std::string& name, const std::string& value) override;
    void writeByte(const std::string& name, uint8_t value) override;
    void writeDouble(const std::string& name, double value) override;

    // The caller's buffer; the records append whole structures to it directly.
    std::string& output() { return _out; }

private:
    void putTagged(uint8_t tag, const std::string& name);
    void putBigEndian32(uint32_t value);

    std::string& _out;
};

} // namespace Quenlor
