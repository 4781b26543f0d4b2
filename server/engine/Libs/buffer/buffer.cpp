// The buffer library: buffer.new makes a "Buffer", a growable byte buffer with a read position, for
// building and taking apart binary messages (sockets send and receive them).
//
// Writes append at the end and return the buffer, so they chain; reads start at the read position and
// move it, and a read that needs more bytes than are left raises an error and moves nothing. Numbers
// are big-endian; a last argument "le" (or "little") asks for little-endian, "be" (or "big") for big.

#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaUserdata.h"
#include "Libs/LuaValues.h"
#include "Libs/buffer/ByteBuffer.h"

#include <Poco/Exception.h>

#include <cmath>
#include <cstring>
#include <string>

namespace Quenlor {

namespace {

using Userdata = LuaUserdata<ByteBuffer>;

ByteBuffer& self(lua_State* L) { return Userdata::check(L, 1); }

ByteBuffer::Order orderArg(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) return ByteBuffer::Order::Big;
    const std::string order = luaL_checkstring(L, index);
    if (order == "be" || order == "big") return ByteBuffer::Order::Big;
    if (order == "le" || order == "little") return ByteBuffer::Order::Little;
    luaL_argerror(L, index, "byte order must be \"be\" or \"le\"");
    return ByteBuffer::Order::Big;
}

// A count argument (bytes to read): at least 0.
std::size_t countArg(lua_State* L, int index) {
    const lua_Number count = luaL_checknumber(L, index);
    if (!(count >= 0)) luaL_argerror(L, index, "count must not be negative");
    return count > 1e15 ? static_cast<std::size_t>(1e15) : static_cast<std::size_t>(count);
}

// An integer of width bytes: any value a signed or an unsigned integer of that width holds (fractions
// are cut off, as Lua does); the bits of its two's complement.
std::uint64_t integerArg(lua_State* L, int index, int width, const char* what) {
    const lua_Number value = std::trunc(luaL_checknumber(L, index));
    const int bits = 8 * width;
    if (!(value >= -std::ldexp(1.0, bits - 1) && value < std::ldexp(1.0, bits)))
        throw Poco::RangeException(std::string(what) + ": " + LuaValues::numberToText(value) + " does not fit in " +
                                   std::to_string(bits) + " bits");
    if (value < 0) return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    return static_cast<std::uint64_t>(value);
}

std::int64_t signExtend(std::uint64_t value, int width) {
    if (width == 8) return static_cast<std::int64_t>(value);
    const std::uint64_t sign = std::uint64_t(1) << (8 * width - 1);
    return static_cast<std::int64_t>((value ^ sign)) - static_cast<std::int64_t>(sign);
}

int returnSelf(lua_State* L) {
    lua_pushvalue(L, 1);
    return 1;
}

void pushBytes(lua_State* L, const std::string& bytes) { lua_pushlstring(L, bytes.data(), bytes.size()); }

// The bytes of argument index: a Buffer's content, or a string (numbers as their text).
std::string bytesArg(lua_State* L, int index) {
    if (ByteBuffer* buffer = ByteBuffer::test(L, index)) return buffer->bytes();
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// new([content]): an empty buffer, or one holding a string's bytes or a copy of another buffer's.
int newBuffer(lua_State* L) {
    auto buffer = std::make_unique<ByteBuffer>(lua_isnoneornil(L, 1) ? std::string() : bytesArg(L, 1));
    ByteBuffer::push(L, std::move(buffer));
    return 1;
}

int length(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(self(L).length()));
    return 1;
}

int available(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(self(L).available()));
    return 1;
}

// position(): the number of bytes already read; position(n): moves the read position to n.
int position(lua_State* L) {
    ByteBuffer& buffer = self(L);
    if (!lua_isnoneornil(L, 2)) {
        buffer.setPosition(countArg(L, 2));
        return returnSelf(L);
    }
    lua_pushinteger(L, static_cast<lua_Integer>(buffer.position()));
    return 1;
}

// tostring([i [, j]]): the bytes i..j (all by default), counted as string.sub counts.
int toString(lua_State* L) {
    ByteBuffer& buffer = self(L);
    if (lua_isnoneornil(L, 2) && lua_isnoneornil(L, 3)) {
        pushBytes(L, buffer.bytes());
        return 1;
    }
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "sub");
    pushBytes(L, buffer.bytes());
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_call(L, 3, 1);
    return 1;
}

int toHex(lua_State* L) {
    ByteBuffer& buffer = self(L);
    pushBytes(L, buffer.hex(lua_isnoneornil(L, 2) ? std::string() : std::string(luaL_checkstring(L, 2))));
    return 1;
}

// at(i): the byte (0..255) at position i (1-based, negative from the end), nil outside; reads nothing.
int at(lua_State* L) {
    ByteBuffer& buffer = self(L);
    lua_Number index = luaL_checknumber(L, 2);
    const auto length = static_cast<lua_Number>(buffer.length());
    if (index < 0) index += length + 1;
    if (!(index >= 1 && index <= length)) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, static_cast<unsigned char>(buffer.bytes()[static_cast<std::size_t>(index) - 1]));
    return 1;
}

int write(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) buffer.append(bytesArg(L, i));
    return returnSelf(L);
}

int writeBuffer(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const ByteBuffer& other = Userdata::check(L, 2);
    buffer.append(std::string(other.bytes()));
    return returnSelf(L);
}

int writeString(lua_State* L) {
    ByteBuffer& buffer = self(L);
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    buffer.append(text, length);
    buffer.append(std::string(1, '\0'));
    return returnSelf(L);
}

int writeByte(lua_State* L) {
    self(L).writeUnsigned(integerArg(L, 2, 1, "writebyte"), 1, ByteBuffer::Order::Big);
    return returnSelf(L);
}

// writebytes(b1, b2, ...) or writebytes({b1, b2, ...}).
int writeBytes(lua_State* L) {
    ByteBuffer& buffer = self(L);
    if (lua_istable(L, 2)) {
        const int count = static_cast<int>(lua_objlen(L, 2));
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, 2, i);
            buffer.writeUnsigned(integerArg(L, lua_gettop(L), 1, "writebytes"), 1, ByteBuffer::Order::Big);
            lua_pop(L, 1);
        }
        return returnSelf(L);
    }
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) buffer.writeUnsigned(integerArg(L, i, 1, "writebytes"), 1, ByteBuffer::Order::Big);
    return returnSelf(L);
}

template <int Width>
int writeInteger(lua_State* L) {
    static const std::string what = "writeint" + std::to_string(8 * Width);
    ByteBuffer& buffer = self(L);
    const std::uint64_t value = integerArg(L, 2, Width, what.c_str());
    buffer.writeUnsigned(value, Width, orderArg(L, 3));
    return returnSelf(L);
}

int writeFloat(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const auto value = static_cast<float>(luaL_checknumber(L, 2));
    buffer.writeFloat(value, orderArg(L, 3));
    return returnSelf(L);
}

int writeDouble(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const lua_Number value = luaL_checknumber(L, 2);
    buffer.writeDouble(value, orderArg(L, 3));
    return returnSelf(L);
}

// writeline(text [, ending]): the text, then the line ending ("\n" by default).
int writeLine(lua_State* L) {
    ByteBuffer& buffer = self(L);
    std::string line = lua_isnoneornil(L, 2) ? std::string() : bytesArg(L, 2);
    line += lua_isnoneornil(L, 3) ? std::string("\n") : bytesArg(L, 3);
    buffer.append(line);
    return returnSelf(L);
}

// read([count]): the next count bytes (all that are left by default) as a string.
int read(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const std::size_t count = lua_isnoneornil(L, 2) ? buffer.available() : countArg(L, 2);
    pushBytes(L, buffer.read(count, "read"));
    return 1;
}

int readBuffer(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const std::size_t count = lua_isnoneornil(L, 2) ? buffer.available() : countArg(L, 2);
    ByteBuffer::push(L, std::make_unique<ByteBuffer>(buffer.read(count, "readbuffer")));
    return 1;
}

// readstring([count]): count bytes, or without a count the text up to the next zero byte (the form
// writestring writes), the zero byte read and dropped.
int readString(lua_State* L) {
    ByteBuffer& buffer = self(L);
    if (lua_isnoneornil(L, 2))
        pushBytes(L, buffer.readTerminated("readstring"));
    else
        pushBytes(L, buffer.read(countArg(L, 2), "readstring"));
    return 1;
}

// readbytes(count): a table of count byte values (0..255).
int readBytes(lua_State* L) {
    ByteBuffer& buffer = self(L);
    const std::string bytes = buffer.read(countArg(L, 2), "readbytes");
    lua_createtable(L, static_cast<int>(bytes.size()), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        lua_pushinteger(L, static_cast<unsigned char>(bytes[i]));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

template <int Width, bool Signed>
int readInteger(lua_State* L) {
    static const std::string what = std::string(Signed ? "readint" : "readuint") + std::to_string(8 * Width);
    ByteBuffer& buffer = self(L);
    const ByteBuffer::Order order = orderArg(L, 2);
    const std::uint64_t value = buffer.readUnsigned(Width, order, what.c_str());
    if (Signed)
        lua_pushnumber(L, static_cast<lua_Number>(signExtend(value, Width)));
    else
        lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
}

// readbyte (= readint8) reads a signed byte; readuint8 an unsigned one.
int readByte(lua_State* L) {
    ByteBuffer& buffer = self(L);
    lua_pushinteger(L, static_cast<lua_Integer>(signExtend(buffer.readUnsigned(1, ByteBuffer::Order::Big, "readbyte"), 1)));
    return 1;
}

int readFloat(lua_State* L) {
    ByteBuffer& buffer = self(L);
    lua_pushnumber(L, buffer.readFloat(orderArg(L, 2), "readfloat"));
    return 1;
}

int readDouble(lua_State* L) {
    ByteBuffer& buffer = self(L);
    lua_pushnumber(L, buffer.readDouble(orderArg(L, 2), "readdouble"));
    return 1;
}

// readline(): the next line without its ending, or nil while no complete line is left.
int readLine(lua_State* L) {
    std::string line;
    if (!self(L).readLine(line)) {
        lua_pushnil(L);
        return 1;
    }
    pushBytes(L, line);
    return 1;
}

int clear(lua_State* L) {
    self(L).clear();
    return returnSelf(L);
}

int compact(lua_State* L) {
    self(L).compact();
    return returnSelf(L);
}

int lengthOperator(lua_State* L) { return length(L); }

int equalsOperator(lua_State* L) {
    lua_pushboolean(L, Userdata::check(L, 1).bytes() == Userdata::check(L, 2).bytes());
    return 1;
}

int toStringOperator(lua_State* L) {
    pushBytes(L, self(L).bytes());
    return 1;
}

void registerBufferType(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"length", &luaEntry<&length>},
        {"available", &luaEntry<&available>},
        {"position", &luaEntry<&position>},
        {"tostring", &luaEntry<&toString>},
        {"tohex", &luaEntry<&toHex>},
        {"at", &luaEntry<&at>},
        {"write", &luaEntry<&write>},
        {"writebuffer", &luaEntry<&writeBuffer>},
        {"writestring", &luaEntry<&writeString>},
        {"writebyte", &luaEntry<&writeByte>},
        {"writebytes", &luaEntry<&writeBytes>},
        {"writeint8", &luaEntry<&writeByte>},
        {"writeint16", &luaEntry<&writeInteger<2>>},
        {"writeint32", &luaEntry<&writeInteger<4>>},
        {"writeint64", &luaEntry<&writeInteger<8>>},
        {"writefloat", &luaEntry<&writeFloat>},
        {"writedouble", &luaEntry<&writeDouble>},
        {"writeline", &luaEntry<&writeLine>},
        {"read", &luaEntry<&read>},
        {"readbuffer", &luaEntry<&readBuffer>},
        {"readstring", &luaEntry<&readString>},
        {"readbyte", &luaEntry<&readByte>},
        {"readbytes", &luaEntry<&readBytes>},
        {"readuint8", &luaEntry<&readInteger<1, false>>},
        {"readint8", &luaEntry<&readByte>},
        {"readuint16", &luaEntry<&readInteger<2, false>>},
        {"readint16", &luaEntry<&readInteger<2, true>>},
        {"readuint32", &luaEntry<&readInteger<4, false>>},
        {"readint32", &luaEntry<&readInteger<4, true>>},
        {"readuint64", &luaEntry<&readInteger<8, false>>},
        {"readint64", &luaEntry<&readInteger<8, true>>},
        {"readfloat", &luaEntry<&readFloat>},
        {"readdouble", &luaEntry<&readDouble>},
        {"readline", &luaEntry<&readLine>},
        {"clear", &luaEntry<&clear>},
        {"compact", &luaEntry<&compact>},
        {nullptr, nullptr},
    };
    static const luaL_Reg metamethods[] = {
        {"__len", &luaEntry<&lengthOperator>},
        {"__eq", &luaEntry<&equalsOperator>},
        {"__tostring", &luaEntry<&toStringOperator>},
        {nullptr, nullptr},
    };
    Userdata::registerType(L, methods, metamethods);
}

} // namespace

ByteBuffer* ByteBuffer::push(lua_State* L, std::unique_ptr<ByteBuffer> buffer) {
    if (!Userdata::registered(L)) registerBufferType(L);
    return Userdata::push(L, std::move(buffer));
}

ByteBuffer* ByteBuffer::test(lua_State* L, int index) { return Userdata::test(L, index); }

int openBuffer(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"new", &luaEntry<&newBuffer>},
        {nullptr, nullptr},
    };
    if (!Userdata::registered(L)) registerBufferType(L);
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
