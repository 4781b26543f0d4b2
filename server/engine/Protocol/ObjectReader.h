#pragma once
// ObjectReader: reads the tagged, named value stream back, strictly in the order tag, name, value.

#include <cstdint>
#include <string>

namespace Quenlor {

class ObjectReader {
public:
    // Deepest nesting of objects and arrays a reader accepts; real layouts stay far below it.
    static constexpr int MaxDepth = 64;

    virtual ~ObjectReader();
    // The tag of the next entry; 0 means the current structure has ended.
    virtual int readTag() = 0;
    // The name of the entry whose tag was just read.
    virtual std::string readName() = 0;
    virtual int32_t readInt() = 0;
    virtual bool readBool() = 0;
    virtual std::string readString() = 0;
    virtual std::string readBinary() = 0;
    virtual uint8_t readByte() = 0;
    virtual double readDouble() = 0;

    // Held while reading a nested object or array; fails the read beyond MaxDepth so hostile
    // input cannot exhaust the stack.
    class Nesting {
    public:
        explicit Nesting(ObjectReader& reader);
        ~Nesting() { --_reader._depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        ObjectReader& _reader;
    };

    // Skips the value of an entry whose tag and name have been read.
    void skipValue(int tag);

private:
    int _depth = 0;
};

} // namespace Quenlor
