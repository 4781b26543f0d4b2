// The buffer library: every integer width and sign in both byte orders, floats, the text forms, the
// read position, and reads past the end that fail without moving it.

#include "LibFixture.h"

#include <gmock/gmock.h>

namespace Quenlor::Test {
namespace {

using BufferLib = LibFixture;

// A Lua expression and the text eval should give for it.
struct Case {
    const char* expression;
    const char* expected;
};

TEST_F(BufferLib, writesEveryWidthInBothByteOrders) {
    // Defines a global helper that runs a writer on a fresh buffer and returns its bytes as hex.
    // run gives "nil" because the chunk returns nothing.
    ASSERT_EQ(run("function hex(f) local b = libs.buffer.new(); f(b); return b:tohex() end"), "nil");
    // Byte order defaults to big-endian, and 'le', 'little' and 'big' are accepted. Each width
    // takes both its signed and unsigned range, so writebyte(-1) and writeint8(255) both give ff,
    // and 2.9 writes 2. write() adds strings and buffers as bytes and a number as its text, so 7
    // becomes 0x37. writestring adds a zero byte, and writeline adds a newline or the given
    // ending. Writers return the buffer, so calls chain.
    const Case cases[] = {
        {"hex(function(b) b:writebyte(1) end)", "01"},
        {"hex(function(b) b:writebyte(-1) end)", "ff"},
        {"hex(function(b) b:writeint8(255) end)", "ff"},
        {"hex(function(b) b:writeint8(-128) end)", "80"},
        {"hex(function(b) b:writeint16(0x0102) end)", "0102"},
        {"hex(function(b) b:writeint16(0x0102, 'le') end)", "0201"},
        {"hex(function(b) b:writeint16(0x0102, 'little') end)", "0201"},
        {"hex(function(b) b:writeint16(0x0102, 'big') end)", "0102"},
        {"hex(function(b) b:writeint16(-2) end)", "fffe"},
        {"hex(function(b) b:writeint16(65535) end)", "ffff"},
        {"hex(function(b) b:writeint32(0x01020304) end)", "01020304"},
        {"hex(function(b) b:writeint32(0x01020304, 'le') end)", "04030201"},
        {"hex(function(b) b:writeint32(-2, 'le') end)", "feffffff"},
        {"hex(function(b) b:writeint32(2^32 - 1) end)", "ffffffff"},
        {"hex(function(b) b:writeint32(-2^31) end)", "80000000"},
        {"hex(function(b) b:writeint64(0x0001020304050607) end)", "0001020304050607"},
        {"hex(function(b) b:writeint64(0x0001020304050607, 'le') end)", "0706050403020100"},
        {"hex(function(b) b:writeint64(-1) end)", "ffffffffffffffff"},
        {"hex(function(b) b:writeint64(-2^63) end)", "8000000000000000"},
        {"hex(function(b) b:writeint16(2.9) end)", "0002"},
        {"hex(function(b) b:writefloat(1.5) end)", "3fc00000"},
        {"hex(function(b) b:writefloat(1.5, 'le') end)", "0000c03f"},
        {"hex(function(b) b:writedouble(-2.25) end)", "c002000000000000"},
        {"hex(function(b) b:writedouble(-2.25, 'le') end)", "00000000000002c0"},
        {"hex(function(b) b:writebytes(1, 2, 255) end)", "0102ff"},
        {"hex(function(b) b:writebytes({4, 5}) end)", "0405"},
        {"hex(function(b) b:write('AB', libs.buffer.new('C'), 7) end)", "41424337"},
        {"hex(function(b) b:writebuffer(libs.buffer.new('\\0\\1')) end)", "0001"},
        {"hex(function(b) b:writestring('hi') end)", "686900"},
        {"hex(function(b) b:writeline('hi') end)", "68690a"},
        {"hex(function(b) b:writeline('hi', '\\r\\n') end)", "68690d0a"},
        {"hex(function(b) b:writebyte(1):writeint16(2):writeint32(3, 'le') end)", "01000203000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(BufferLib, readsEveryWidthAndSignInBothByteOrders) {
    // Builds a buffer from hex text, two digits per byte, with the read position at 0.
    ASSERT_EQ(run("function from(hex) local b = libs.buffer.new(); "
                  "for i = 1, #hex, 2 do b:writebyte(tonumber(hex:sub(i, i + 1), 16)) end; return b end"),
              "nil");
    // readbyte is signed like readint8, and readuint8 is unsigned. With 'le', ff fe reads as
    // 0xfeff: 65279 unsigned, -257 signed. 0000000100000000 read little-endian is 0x01000000,
    // which is 16777216. readstring without a count stops at the zero byte. readline strips \r\n
    // or \n and gives nil when no line end is left.
    const Case cases[] = {
        {"from('ff'):readbyte()", "-1"},
        {"from('7f'):readbyte()", "127"},
        {"from('80'):readint8()", "-128"},
        {"from('ff'):readuint8()", "255"},
        {"from('fffe'):readint16()", "-2"},
        {"from('fffe'):readuint16()", "65534"},
        {"from('fffe'):readint16('le')", "-257"},
        {"from('fffe'):readuint16('le')", "65279"},
        {"from('0102'):readuint16('le')", "513"},
        {"from('fffffffe'):readint32()", "-2"},
        {"from('fffffffe'):readuint32()", "4294967294"},
        {"from('feffffff'):readint32('le')", "-2"},
        {"from('feffffff'):readuint32('le')", "4294967294"},
        {"from('80000000'):readint32()", "-2147483648"},
        {"from('7fffffff'):readint32()", "2147483647"},
        {"from('ffffffffffffffff'):readint64()", "-1"},
        {"from('0000000100000000'):readuint64()", "4294967296"},
        {"from('0000000100000000'):readint64('le')", "16777216"},
        {"from('3fc00000'):readfloat()", "1.5"},
        {"from('0000c03f'):readfloat('le')", "1.5"},
        {"from('c002000000000000'):readdouble()", "-2.25"},
        {"from('00000000000002c0'):readdouble('le')", "-2.25"},
        {"from('41424300'):readstring()", "ABC"},
        {"from('414243'):readstring(2)", "AB"},
        {"from('414243'):read()", "ABC"},
        {"from('414243'):read(1)", "A"},
        {"from('414243'):readbuffer(2):tostring()", "AB"},
        {"table.concat(from('0102ff'):readbytes(3), ',')", "1,2,255"},
        {"from('6869'):readline()", "nil"},
        {"from('68690d0a'):readline()", "hi"},
        {"from('0a'):readline()", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

// The same values are written big-endian, then little-endian, and read back in that order with
// matching widths. Pi is compared inside Lua, since its printed text would drop digits.
TEST_F(BufferLib, whatIsWrittenReadsBack) {
    const char* chunk = R"(
        local b = libs.buffer.new()
        for _, order in ipairs({'be', 'le'}) do
          b:writebyte(-5):writeint8(200):writeint16(-300, order):writeint16(60000, order)
           :writeint32(-70000, order):writeint32(4000000000, order):writeint64(-2^53, order)
           :writeint64(2^53, order):writefloat(0.25, order):writedouble(math.pi, order)
        end
        b:writestring('zero'):writeline('line one'):writeline('line two', '\r\n'):write('rest')
        local got = {}
        for _, order in ipairs({'be', 'le'}) do
          for _, v in ipairs({b:readbyte(), b:readuint8(), b:readint16(order), b:readuint16(order),
                              b:readint32(order), b:readuint32(order), b:readint64(order), b:readint64(order),
                              b:readfloat(order), b:readdouble(order) == math.pi}) do
            got[#got + 1] = tostring(v)
          end
        end
        got[#got + 1] = b:readstring()
        got[#got + 1] = b:readline()
        got[#got + 1] = b:readline()
        got[#got + 1] = tostring(b:readline())
        got[#got + 1] = b:read()
        got[#got + 1] = b:available()
        return table.concat(got, ' ')
    )";
    // 2^53 prints as 9.007199254741e+15 because Lua formats numbers with 14 significant digits.
    // The third readline finds no line end and gives nil, leaving "rest" for read().
    const std::string once = "-5 200 -300 60000 -70000 4000000000 -9.007199254741e+15 9.007199254741e+15 0.25 true";
    EXPECT_EQ(run(chunk), once + " " + once + " zero line one line two nil rest 0");
}

TEST_F(BufferLib, readingPastTheEndFailsAndMovesNothing) {
    // The global buffer holds bytes 01 and 02, and each case below runs on the state the earlier
    // ones left.
    ASSERT_EQ(run("b = libs.buffer.new('\\1\\2')"), "nil");
    // Each failed read leaves the position at 0, so readint16 then reads 0x0102 = 258. Once both
    // bytes are read, read() gives an empty string instead of failing.
    const Case cases[] = {
        {"select(2, pcall(b.readint32, b))", "Out of range: readint32 needs 4 bytes, 2 left"},
        {"select(2, pcall(b.readuint32, b, 'le'))", "Out of range: readuint32 needs 4 bytes, 2 left"},
        {"select(2, pcall(b.readint64, b))", "Out of range: readint64 needs 8 bytes, 2 left"},
        {"select(2, pcall(b.readdouble, b))", "Out of range: readdouble needs 8 bytes, 2 left"},
        {"select(2, pcall(b.readfloat, b))", "Out of range: readfloat needs 4 bytes, 2 left"},
        {"select(2, pcall(b.read, b, 3))", "Out of range: read needs 3 bytes, 2 left"},
        {"select(2, pcall(b.readbytes, b, 3))", "Out of range: readbytes needs 3 bytes, 2 left"},
        {"select(2, pcall(b.readstring, b))", "Out of range: readstring finds no terminating zero byte"},
        {"b:position()", "0"},
        {"b:readint16()", "258"},
        {"select(2, pcall(b.readbyte, b))", "Out of range: readbyte needs 1 byte, 0 left"},
        {"select(2, pcall(b.readuint16, b))", "Out of range: readuint16 needs 2 bytes, 0 left"},
        {"b:read()", ""},
        {"b:position()", "2"},
        {"b:available()", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(BufferLib, valuesThatDoNotFitAndBadArguments) {
    // The buffer starts empty and keeps whatever each case writes.
    ASSERT_EQ(run("b = libs.buffer.new()"), "nil");
    // The failures at 256, -129, 70000 and -32769 show the limits: an 8-bit write takes -128
    // through 255, and a 16-bit write takes up to 65535 with -32768 as the least. A bad byte
    // order, a negative count or a non-buffer argument fails as a Lua argument error. The position
    // may not exceed the length, which is 1 after the partial writebytes.
    const Case cases[] = {
        {"select(2, pcall(b.writebyte, b, 256))", "Out of range: writebyte: 256 does not fit in 8 bits"},
        {"select(2, pcall(b.writebyte, b, -129))", "Out of range: writebyte: -129 does not fit in 8 bits"},
        {"select(2, pcall(b.writeint16, b, 70000))", "Out of range: writeint16: 70000 does not fit in 16 bits"},
        {"select(2, pcall(b.writeint16, b, -32769))", "Out of range: writeint16: -32769 does not fit in 16 bits"},
        {"select(2, pcall(b.writeint32, b, 2^32))", "Out of range: writeint32: 4294967296 does not fit in 32 bits"},
        {"select(2, pcall(b.writeint64, b, 2^64))", "Out of range: writeint64: 1.8446744073709552e+19 does not fit in 64 bits"},
        {"select(2, pcall(b.writebytes, b, 1, 300))", "Out of range: writebytes: 300 does not fit in 8 bits"},
        {"select(2, pcall(b.writeint16, b, 1, 'middle'))", "bad argument #3 to '?' (byte order must be \"be\" or \"le\")"},
        {"select(2, pcall(b.readint16, b, 'x'))", "bad argument #2 to '?' (byte order must be \"be\" or \"le\")"},
        {"select(2, pcall(b.read, b, -1))", "bad argument #2 to '?' (count must not be negative)"},
        {"select(2, pcall(b.writebuffer, b, 'text'))", "bad argument #2 to '?' (Buffer expected, got string)"},
        {"select(2, pcall(b.position, b, 2))", "Out of range: position 2 is beyond the length 1"},
        // Only the byte of the failed writebytes call that fitted was written before it failed.
        {"b:tohex()", "01"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(BufferLib, textFormsPositionAndObject) {
    // The buffer holds a, b, c, a zero byte and 255: five bytes.
    ASSERT_EQ(run("b = libs.buffer.new('abc\\0\\255')"), "nil");
    // at() counts from the buffer start, 1-based, ignoring the read position; negative indexes
    // count from the end, and indexes outside give nil. tostring(i, j) uses the same inclusive
    // range. compact() drops the bytes before the position: after a and b are read, three bytes
    // remain and the position returns to 0. new(b) takes b's bytes, and clear() empties the
    // buffer, leaving nothing available.
    const Case cases[] = {
        {"b:length()", "5"},
        {"#b", "5"},
        {"b:tohex()", "61626300ff"},
        {"b:tohex(' ')", "61 62 63 00 ff"},
        {"b:tostring(2, 3)", "bc"},
        {"b:tostring() == 'abc\\0\\255'", "true"},
        {"tostring(b) == 'abc\\0\\255'", "true"},
        {"b:at(1)", "97"},
        {"b:at(-1)", "255"},
        {"b:at(0)", "nil"},
        {"b:at(6)", "nil"},
        {"b:read(2)", "ab"},
        {"b:position()", "2"},
        {"b:available()", "3"},
        {"b:at(1)", "97"},
        {"b:position(1):read(1)", "b"},
        {"b:compact():length()", "3"},
        {"b:position()", "0"},
        {"b:read(1)", "c"},
        // Buffers are equal by their bytes, wherever their read positions stand.
        {"b == libs.buffer.new('c\\0\\255')", "true"},
        {"b == libs.buffer.new('c')", "false"},
        {"libs.buffer.new('xy') == libs.buffer.new('xy')", "true"},
        {"libs.buffer.new(b):length()", "3"},
        {"b:clear():length()", "0"},
        {"b:available()", "0"},
        {"type(b)", "userdata"},
        // The metatable shows the methods, not itself.
        {"getmetatable(b) == getmetatable(libs.buffer.new())", "true"},
        {"type(getmetatable(b).readint32)", "function"},
        {"getmetatable(b).__gc", "nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

} // namespace
} // namespace Quenlor::Test
