#pragma once
// BinaryObjectWriter: the binary form of the record stream (tags, NUL-terminated names,
// big-endian numbers), written straight into a caller's buffer.

#include "Protocol/ObjectWriter.h"

#include <cstddef>
#include <string>

namespace Quenlor {

class CbcSealer;

class BinaryObjectWriter final : public ObjectWriter {
public:
    // Appends to out, which belongs to the caller; out's size is always exactly what it holds.
    explicit BinaryObjectWriter(std::string& out) : _out(out), _length(out.size()), _exact(true) {}

    // Writes from the start of scratch, a buffer kept for reuse: its size stays where it has
    // grown to (no shrinking, no refilling with zeros), and only the first length() bytes are
    // what was written.
    struct Reuse {};
    BinaryObjectWriter(std::string& scratch, Reuse) : _out(scratch), _length(0), _exact(false) {}

    void writeMarker(uint8_t tag) override;
    void writeName(const std::string& name) override;
    void writeInt(const std::string& name, int32_t value) override;
    void writeBool(const std::string& name, bool value) override;
    void writeString(const std::string& name, const std::string& value) override;
    void writeBinary(const std::string& name, const std::string& value) override;
    void writeByte(const std::string& name, uint8_t value) override;
    void writeDouble(const std::string& name, double value) override;

    // Leaves room for count bytes that the caller fills in later (a frame's length).
    char* reserveBytes(std::size_t count) { return extend(count); }

    // How many bytes were written (for a reused buffer, the part that counts).
    std::size_t length() const { return _length; }

    // For the record writers, which write whole structures directly: the buffer, whose size
    // may run ahead of length() while they write, and the length they end at.
    std::string& buffer() { return _out; }
    void setLength(std::size_t length);

    // Has the record writers encrypt what they write, in place, from offset from on: whole
    // blocks are sealed as the writing goes past them. sealed() is where the sealed part ends;
    // the caller seals the rest. The sealer belongs to the caller.
    void sealAsWritten(CbcSealer* sealer, std::size_t from) { _sealer = sealer; _sealed = from; }
    CbcSealer* sealer() const { return _sealer; }
    std::size_t sealed() const { return _sealed; }
    void setSealed(std::size_t sealed) { _sealed = sealed; }

private:
    // Room for count more bytes at length(); the length moves past them.
    char* extend(std::size_t count);
    void putTagged(uint8_t tag, const std::string& name);
    void putBigEndian32(uint32_t value);

    std::string& _out;
    std::size_t _length;
    bool _exact;
    CbcSealer* _sealer = nullptr;
    std::size_t _sealed = 0;
};

} // namespace Quenlor
