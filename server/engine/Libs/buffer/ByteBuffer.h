#pragma once
// The native object of a script's "Buffer": bytes that grow at the end as they are written, and a read
// position that moves over them as they are read. Numbers are big-endian unless little-endian is asked for.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Quenlor {

class ByteBuffer {
public:
    static constexpr const char* luaTypeName = "Buffer";

    enum class Order { Big, Little };

    ByteBuffer() = default;
    explicit ByteBuffer(std::string bytes) : _bytes(std::move(bytes)) {}

    const std::string& bytes() const { return _bytes; }
    std::size_t length() const { return _bytes.size(); }
    // The number of bytes already read.
    std::size_t position() const { return _position; }
    std::size_t available() const { return _bytes.size() - _position; }
    // Poco::RangeException beyond the length.
    void setPosition(std::size_t position);
    void clear();
    // Drops the bytes already read; the position becomes 0.
    void compact();

    void append(const std::string& bytes) { _bytes += bytes; }
    void append(const char* bytes, std::size_t count) { _bytes.append(bytes, count); }
    // The low width bytes of value (1, 2, 4 or 8) in the given order.
    void writeUnsigned(std::uint64_t value, int width, Order order);
    void writeFloat(float value, Order order);
    void writeDouble(double value, Order order);

    // Each read fails with Poco::RangeException naming what (the script's method) when fewer bytes are
    // left than it needs, and then leaves the position where it was.
    std::string read(std::size_t count, const char* what);
    std::uint64_t readUnsigned(int width, Order order, const char* what);
    float readFloat(Order order, const char* what);
    double readDouble(Order order, const char* what);
    // The next line without its "\n" or "\r\n"; false (nothing read) while no "\n" is left to read.
    bool readLine(std::string& line);
    // Up to the next zero byte, which is read and dropped.
    std::string readTerminated(const char* what);

    // Two lower-case hex digits per byte, separator between them.
    std::string hex(const std::string& separator = std::string()) const;

    // Lua side (buffer.cpp): pushes a new "Buffer" userdata, registering the type in L when needed.
    static ByteBuffer* push(lua_State* L, std::unique_ptr<ByteBuffer> buffer);
    // The Buffer of argument index, or null when it is anything else.
    static ByteBuffer* test(lua_State* L, int index);

private:
    void need(std::size_t count, const char* what) const;

    std::string _bytes;
    std::size_t _position = 0;
};

} // namespace Quenlor
