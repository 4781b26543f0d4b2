// The wire records. Each record has one table of its fields (member, key, kind) in wire order;
// the same generic code walks that table to write, read, hash and compare every record.

#include "Protocol/Packet.h"
#include "Protocol/BinaryObjectReader.h"
#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/CbcSealer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <string_view>
#include <utility>

namespace Quenlor {

namespace {

// The kind picks the wire tag (tagOf) and the branch taken in writeValue, readValue and valueHash.
// kindOf never yields Binary; only binary() gives it.
enum class Kind { Int, Byte, Bool, Text, Binary, Record, List };

template <typename M> struct MemberOf;
// Splits a pointer to a Field<T> member into its record type and T. Any other member type hits the
// undefined primary template and fails to compile.
template <typename R, typename T> struct MemberOf<Field<T> R::*> {
    using Record = R;
    using Value = T;
};

// Every type that is not int32_t, uint8_t, bool, std::string or a vector falls through to Record.
// A new scalar type such as int64_t would then fail to compile at codecOf, because TableOf has no
// specialization for it.
template <typename T> constexpr Kind kindOf()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return Kind::Int;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return Kind::Byte;
    else if constexpr (std::is_same_v<T, bool>)
        return Kind::Bool;
    else if constexpr (std::is_same_v<T, std::string>)
        return Kind::Text;
    else if constexpr (Detail::IsVector<T>::value)
        return Kind::List;
    else
        return Kind::Record;
}

// One row of a record's table.
template <auto Member, Kind K> struct FieldDef {
    using Record = typename MemberOf<decltype(Member)>::Record;
    using Value = typename MemberOf<decltype(Member)>::Value;
    static constexpr Kind kind = K;
    // The key is the string literal from the table. The codec copies it into its own arrays when
    // it is built.
    const char* key;
};

template <auto Member> constexpr auto field(const char* key)
{
    // The kind comes from the member's value type, so a table row never states it by hand.
    return FieldDef<Member, kindOf<typename MemberOf<decltype(Member)>::Value>()>{key};
}

// Texts that carry raw bytes (images, icons).
template <auto Member> constexpr auto binary(const char* key)
{
    // Forces Binary for a std::string member: a 4-byte length and raw bytes instead of
    // 0-terminated text. The hash is also computed differently (see valueHash).
    return FieldDef<Member, Kind::Binary>{key};
}

// All hash arithmetic is unsigned so that it wraps at 32 bits.
inline uint32_t signedByte(unsigned char c)
{
    // Sign-extends through int8_t, so 0xFF gives 0xFFFFFFFF and 0x41 stays 0x41.
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
}

uint32_t hashText(const std::string& text)
{
    uint32_t h = 0;
    // Example: "A" gives 0 * 1000003 ^ 65 = 65. "AB" then gives 65 * 1000003 = 65000195, and
    // 65000195 ^ 66 = 65000257.
    for (unsigned char c : text)
        h = (h * 1000003u) ^ signedByte(c);
    return h;
}

// The name each list element is written under on the ObjectWriter path. It lives at namespace
// scope, so writeName always receives a reference to a live object.
const std::string emptyName;

// The generic operations of record R, walking R's table; defined after the tables.
template <typename R> const auto& codecOf();

// A field's tag, key and 0 byte as they precede its value in the binary form, padded so that it
// is always moved as one 16-byte block. Keys are at most 14 bytes long.
struct Header {
    // Zero-initialized, so the byte after the key is already the 0 terminator. Bytes past size are
    // zeros that putHeader copies along.
    char bytes[16] = {};
    std::size_t size = 0;

    Header() = default;
    Header(uint8_t tag, const char* key)
    {
        const std::size_t length = std::strlen(key);
        // At most 14 key bytes fit beside the tag and the terminator. Headers are built in the
        // codec's constructor, so a long key throws at the first use of that record type.
        // "OnOrientation" (13 bytes) gives size 15.
        if (length > sizeof bytes - 2)
            throw std::logic_error(std::string("record key too long: ") + key);
        bytes[0] = static_cast<char>(tag);
        std::memcpy(bytes + 1, key, length);
        // Tag byte, key bytes and 0 byte. For "ID" that is 1 + 2 + 1 = 4.
        size = length + 2;
    }
};

// Writes the binary form straight into a BinaryObjectWriter's buffer: over-allocates while
// writing and hands the length back in finish(), so a caller's exact buffer is exact again
// before the record's write returns. Every reservation keeps a header's worth of room beyond
// what it needs, so headers move as whole blocks.
#define QUENLOR_HOT inline __attribute__((always_inline))
// Used only for a BinaryObjectWriter. Each header* call reserves room, writes a header and value
// at the cursor, then moves the cursor. The target's length is stale until finish runs.
class BufferWriter {
public:
    explicit BufferWriter(BinaryObjectWriter& target)
        : _target(target), _out(target.buffer()), _sealer(target.sealer()), _sealed(target.sealed())
    {
        // Starts at the writer's logical length, not at the string's size, because the string may
        // already hold unused over-allocation.
        _cursor = &_out[0] + target.length();
        _limit = &_out[0] + _out.size();
    }
    // A copy would run finish on destruction with its own cursor, setting the target's length a
    // second time.
    BufferWriter(const BufferWriter&) = delete;
    BufferWriter& operator=(const BufferWriter&) = delete;
    // Running finish from the destructor means writeRecord's scope end is enough to make the
    // target's length exact.
    ~BufferWriter() { finish(); }

    void finish()
    {
        _target.setLength(used());
        // With no sealer, the target's sealed offset is left as it was.
        if (_sealer)
            _target.setSealed(_sealed);
    }

    // reserve(0) still keeps 16 bytes of slack, which putHeader's full 16-byte move needs. Only
    // header.size of those bytes count as written.
    QUENLOR_HOT void headerOnly(const Header& header) { _cursor = putHeader(reserve(0), header); }
    QUENLOR_HOT void headerInt(const Header& header, int32_t value)
    {
        char* p = putHeader(reserve(4), header);
        // Big-endian: -2 is written as FF FF FF FE.
        putBigEndian32(p, static_cast<uint32_t>(value));
        _cursor = p + 4;
    }
    QUENLOR_HOT void headerByte(const Header& header, uint8_t value)
    {
        char* p = putHeader(reserve(1), header);
        *p = static_cast<char>(value);
        _cursor = p + 1;
    }
    QUENLOR_HOT void headerString(const Header& header, const std::string& value)
    {
        // The text is followed by one 0 byte. The header bytes beyond header.size that putHeader
        // also copied are overwritten here, or left past the cursor.
        char* p = putHeader(reserve(value.size() + 1), header);
        copy(p, value.data(), value.size());
        p[value.size()] = '\0';
        _cursor = p + value.size() + 1;
    }
    void headerBinary(const Header& header, const std::string& value)
    {
        char* p = putHeader(reserve(value.size() + 4), header);
        // The length prefix lets the bytes hold zeros; no terminator follows.
        putBigEndian32(p, static_cast<uint32_t>(value.size()));
        copy(p + 4, value.data(), value.size());
        _cursor = p + 4 + value.size();
    }
    // An unnamed object opening a list element, and the end of a structure.
    QUENLOR_HOT void elementOpen()
    {
        // The 0 byte is the element's name terminator, matching the unnamed elements readValue
        // consumes.
        char* p = reserve(2);
        p[0] = static_cast<char>(TypeTag::Object);
        p[1] = '\0';
        _cursor = p + 2;
    }
    QUENLOR_HOT void structureEnd()
    {
        char* p = reserve(1);
        *p = static_cast<char>(TypeTag::End);
        _cursor = p + 1;
    }

private:
    // Every reservation keeps this much beyond its count. Then putHeader's 16-byte move never
    // passes _limit.
    static constexpr std::size_t slack = sizeof(Header::bytes);

    QUENLOR_HOT static char* putHeader(char* p, const Header& header)
    {
        // Always moves all 16 bytes and returns just past the real header. The extra bytes fall
        // inside the reserved slack.
        std::memcpy(p, header.bytes, sizeof header.bytes);
        return p + header.size;
    }

    // Most texts are a few bytes long: fixed-size moves beat a call to memcpy.
    QUENLOR_HOT static void copy(char* to, const char* from, std::size_t n)
    {
        // The two 8-byte moves overlap for n below 16. For n = 11 they cover bytes 0..7 and 3..10,
        // both taken from the same source, so the result is exact. n = 0 copies nothing.
        if (n >= 8 && n <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4 && n < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n < 4) {
            for (std::size_t i = 0; i < n; ++i)
                to[i] = from[i];
        } else {
            std::memcpy(to, from, n);
        }
    }

    // An offset from the buffer's start, so it includes bytes written before this record.
    std::size_t used() const { return static_cast<std::size_t>(_cursor - _out.data()); }
    // Encrypts what was written since the last seal once it makes a few whole blocks. The
    // blocks' rounds run on while the next fields are written.
    // Blocks are sealed a little behind the writing, so that they are read once the writes that
    // made them have left the store buffer.
    static constexpr std::size_t sealChunk = 4 * CbcSealer::blockSize;
    // The newest 512 bytes are left unsealed until more writing pushes them past this lag.
    static constexpr std::size_t sealLag = 512;
    __attribute__((noinline)) void sealWritten()
    {
        // Callers reach this only when at least sealChunk + sealLag bytes are unsealed, so the
        // subtraction cannot go below zero and at least 4 blocks are sealed. With B the block
        // size, 4B + 512 + r unsealed bytes (r < B) seal exactly 4 blocks.
        const std::size_t blocks = (used() - sealLag - _sealed) / CbcSealer::blockSize;
        _sealer->seal(reinterpret_cast<unsigned char*>(&_out[0] + _sealed), blocks);
        // _sealed is kept as an offset, not a pointer, so it stays valid when grow reallocates
        // _out.
        _sealed += blocks * CbcSealer::blockSize;
    }

    // Room for count bytes after a header, or for count bytes and nothing else.
    QUENLOR_HOT char* reserve(std::size_t count)
    {
        // Sealing comes before growing, and only covers bytes already written.
        if (_sealer && __builtin_expect(used() - _sealed >= sealChunk + sealLag, 0))
            sealWritten();
        if (__builtin_expect(static_cast<std::size_t>(_limit - _cursor) < count + slack, 0))
            grow(count + slack);
        // The cursor is not advanced here; each caller sets it past what it actually wrote.
        return _cursor;
    }
    __attribute__((noinline)) void grow(std::size_t count)
    {
        const std::size_t at = used();
        // Doubles the buffer, or grows it by the request plus 4096 if that is larger. From an
        // empty buffer, a request of 20 gives 4116 bytes.
        _out.resize(std::max(_out.size() * 2, at + count + 4096));
        // resize may move the data, so both pointers are rebuilt from the saved offset.
        _cursor = &_out[0] + at;
        _limit = &_out[0] + _out.size();
    }
    QUENLOR_HOT static void putBigEndian32(char* p, uint32_t value)
    {
        p[0] = static_cast<char>(value >> 24);
        p[1] = static_cast<char>(value >> 16);
        p[2] = static_cast<char>(value >> 8);
        p[3] = static_cast<char>(value);
    }

    BinaryObjectWriter& _target;
    std::string& _out;
    // A null sealer turns off both sealing in reserve and the sealed write-back in finish.
    CbcSealer* _sealer;            // set while writing an encrypted body
    std::size_t _sealed;           // bytes before this offset are encrypted
    char* _cursor = nullptr;       // next byte to write
    char* _limit = nullptr;        // end of the over-allocated buffer
};
#undef QUENLOR_HOT

// The name of the entry just tagged: the binary reader matches raw bytes without a copy.
inline std::string readEntryName(ObjectReader& reader) { return reader.readName(); }
// The view comes from the reader. Here it is used only by NameIndex::find or discarded, each
// before the next read call.
inline std::string_view readEntryName(BinaryObjectReader& reader) { return reader.readRawName(); }

// Key lookup by open addressing over the record's keys.
template <std::size_t Count>
class NameIndex {
public:
    // Holds only a reference to the keys, which must outlive the index. Duplicate keys each get a
    // slot, but find only ever reaches the first.
    explicit NameIndex(const std::array<std::string, Count>& keys) : _keys(keys)
    {
        // -1 marks an empty slot. The table is at least four times the key count, so an empty slot
        // always exists and every probe loop ends.
        _slots.fill(-1);
        for (std::size_t i = 0; i < Count; ++i) {
            std::size_t slot = hash(keys[i]) & mask;
            while (_slots[slot] >= 0)
                slot = (slot + 1) & mask;
            _slots[slot] = static_cast<int>(i);
        }
    }

    // The index of the key, or -1.
    int find(std::string_view name) const
    {
        // Linear probing stops at the first empty slot (not found) or at a slot whose key matches
        // exactly.
        for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
            const int i = _slots[slot];
            if (i < 0 || same(_keys[static_cast<std::size_t>(i)], name))
                return i;
        }
    }

private:
    static constexpr std::size_t size()
    {
        std::size_t n = 8;
        // Smallest power of two that is at least 8 and at least 4 × Count. Control's 54 keys give
        // 216, rounded up to 256 slots; KeyValue's 2 keys give 8.
        while (n < Count * 4)
            n *= 2;
        return n;
    }
    static constexpr std::size_t mask = size() - 1;

    // Keys are a few bytes long; a plain loop beats a call to memcmp.
    static bool same(const std::string& key, std::string_view name)
    {
        if (key.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (key[i] != name[i])
                return false;
        return true;
    }

    static std::size_t hash(std::string_view name)
    {
        std::size_t h = name.size();
        for (unsigned char c : name)
            h = h * 31 + c;
        // Folds high bits down before the mask is applied. "X" gives 1 * 31 + 88 = 119, and 119 ^
        // (119 >> 7) = 119, which is slot 7 of 8.
        return h ^ (h >> 7);
    }

    const std::array<std::string, Count>& _keys;
    // Sized by the constexpr size(), so the slot count is fixed at compile time per record type.
    std::array<int, size()> _slots;
};


template <Kind K> constexpr uint8_t tagOf()
{
    switch (K) {
    case Kind::Int: return TypeTag::Int;
    case Kind::Byte: return TypeTag::Byte;
    case Kind::Bool: return TypeTag::Bool;
    case Kind::Text: return TypeTag::String;
    case Kind::Binary: return TypeTag::Binary;
    case Kind::Record: return TypeTag::Object;
    case Kind::List: return TypeTag::Array;
    }
    // Reached only for a value outside the enumerators; it keeps the function returning a value on
    // every path.
    return TypeTag::End;
}

// One field's value under key; header is the field's tag, key and 0 byte in the binary form.
template <Kind K, typename W, typename T>
void writeValue(W& writer, const std::string& key, const Header& header, const T& value)
{
    // BufferWriter uses the prebuilt header and ignores key. Every other writer gets the key
    // through the virtual calls and ignores header. Both paths produce the same marker, name and
    // End sequence.
    if constexpr (std::is_same_v<W, BufferWriter>) {
        if constexpr (K == Kind::Int)
            writer.headerInt(header, value);
        else if constexpr (K == Kind::Byte)
            writer.headerByte(header, value);
        else if constexpr (K == Kind::Bool)
            writer.headerByte(header, value ? 1 : 0);
        else if constexpr (K == Kind::Text)
            writer.headerString(header, value);
        else if constexpr (K == Kind::Binary)
            writer.headerBinary(header, value);
        else if constexpr (K == Kind::Record) {
            // A nested record is its header, its own present fields, and an End.
            writer.headerOnly(header);
            codecOf<T>().write(value, writer);
            writer.structureEnd();
        } else {
            writer.headerOnly(header);
            // A list is its header, then each element as an unnamed object closed by End, then one
            // more End that closes the list.
            for (const auto& element : value) {
                writer.elementOpen();
                codecOf<typename T::value_type>().write(element, writer);
                writer.structureEnd();
            }
            writer.structureEnd();
        }
    } else if constexpr (K == Kind::Int)
        writer.writeInt(key, value);
    else if constexpr (K == Kind::Byte)
        writer.writeByte(key, value);
    else if constexpr (K == Kind::Bool)
        writer.writeBool(key, value);
    else if constexpr (K == Kind::Text)
        writer.writeString(key, value);
    else if constexpr (K == Kind::Binary)
        writer.writeBinary(key, value);
    else if constexpr (K == Kind::Record) {
        writer.writeMarker(TypeTag::Object);
        writer.writeName(key);
        codecOf<T>().write(value, writer);
        writer.writeMarker(TypeTag::End);
    } else {
        writer.writeMarker(TypeTag::Array);
        writer.writeName(key);
        for (const auto& element : value) {
            writer.writeMarker(TypeTag::Object);
            writer.writeName(emptyName);
            codecOf<typename T::value_type>().write(element, writer);
            writer.writeMarker(TypeTag::End);
        }
        writer.writeMarker(TypeTag::End);
    }
}

template <Kind K, typename Rd, typename T>
void readValue(Rd& reader, Field<T>& field)
{
    if constexpr (K == Kind::Int)
        field.set(reader.readInt());
    else if constexpr (K == Kind::Byte)
        field.set(reader.readByte());
    else if constexpr (K == Kind::Bool)
        field.set(reader.readBool());
    else if constexpr (K == Kind::Text)
        field.set(reader.readString());
    else if constexpr (K == Kind::Binary)
        field.set(reader.readBinary());
    else if constexpr (K == Kind::Record) {
        // A key that appears twice leaves the later value, not a merge of both.
        field.clear();
        // Clearing first means fields absent from the later copy do not carry over from the
        // earlier one.
        codecOf<T>().read(field.mutate(), reader);
    } else {
        field.clear();
        T& list = field.mutate();
        ObjectReader::Nesting nesting(reader);
        // A 0 tag ends the list. The element's own tag is not checked; each element is read as T's
        // value_type.
        while (reader.readTag() != 0) {
            readEntryName(reader);   // elements carry no names of their own
            // The first element reserves 8 slots, and after that capacity doubles.
            if (list.size() == list.capacity())
                list.reserve(std::max<std::size_t>(8, list.size() * 2));
            list.emplace_back();
            codecOf<typename T::value_type>().read(list.back(), reader);
        }
    }
}

template <Kind K, typename T>
uint32_t valueHash(const T& value)
{
    // Adding 23 wraps: -1 hashes to 0xFFFFFFFF + 23 = 22.
    if constexpr (K == Kind::Int)
        return static_cast<uint32_t>(value) + 23u;
    else if constexpr (K == Kind::Byte)
        return signedByte(value) + 23u;
    else if constexpr (K == Kind::Bool)
        return (value ? 1u : 0u) + 23u;
    else if constexpr (K == Kind::Text)
        return hashText(value);
    else if constexpr (K == Kind::Binary) {
        uint32_t b = 17;
        // Empty bytes hash to the seed 17. This differs from hashText over the same bytes, so
        // making a field binary changes contentHash.
        for (unsigned char x : value)
            b = b * 23u + signedByte(x) + 23u;
        return b;
    } else if constexpr (K == Kind::Record)
        return static_cast<uint32_t>(value.contentHash());
    else {
        uint32_t l = 17;
        // An empty list hashes to 17. An absent field adds nothing to the record hash, so the two
        // cases differ.
        for (const auto& element : value)
            l = l * 23u + static_cast<uint32_t>(element.contentHash());
        return l;
    }
}

// The generic record operations over a table (a tuple of FieldDef rows).
template <typename Record, typename Table, std::size_t... I>
class RecordCodec {
public:
    static constexpr std::size_t count = sizeof...(I);

    // Built once per record type by codecFor. _index is constructed from _keys, which works
    // because _keys is declared before _index.
    explicit RecordCodec(const Table& table)
        : _keys{std::string(std::get<I>(table).key)...}
        , _headers{Header(tagOf<Row<I>::kind>(), std::get<I>(table).key)...}
        , _keyHashes{hashText(std::get<I>(table).key)...}
        , _index(_keys)
    {
    }

    // The fold runs rows in table order, which is the wire order. Absent fields write nothing.
    template <typename W> void write(const Record& record, W& writer) const
    {
        (writeField<I>(record, writer), ...);
    }

    template <typename Rd> void read(Record& record, Rd& reader) const
    {
        // One reader per row, indexed by the position that NameIndex::find returns.
        static constexpr std::array<void (*)(Record&, Rd&), count> readers{&readField<I, Rd>...};
        ObjectReader::Nesting nesting(reader);
        for (;;) {
            const int tag = reader.readTag();
            if (tag == 0)
                return;
            // The entry's tag is not compared with the row's kind; a found key is read as the
            // row's kind.
            const int field = _index.find(readEntryName(reader));
            if (field >= 0)
                readers[static_cast<std::size_t>(field)](record, reader);
            else
                reader.skipValue(tag);
        }
    }

    int32_t hash(const Record& record) const
    {
        // Each present field folds in as h * 23 + keyHash + valueHash, in table order. A KeyValue
        // holding only Key "A" gives 17 * 23 + hashText("Key") + 65.
        uint32_t h = 17;
        (hashField<I>(record, h), ...);
        return static_cast<int32_t>(h);
    }

    static bool equal(const Record& a, const Record& b)
    {
        // Compares every row's Field with its operator==, in table order, stopping at the first
        // difference.
        return ((a.*(memberOf<I>()) == b.*(memberOf<I>())) && ...);
    }

private:
    template <std::size_t N> using Row = std::tuple_element_t<N, Table>;

    template <std::size_t N, typename W> void writeField(const Record& record, W& writer) const
    {
        const auto& field = record.*(memberOf<N>());
        if (field.has())
            writeValue<Row<N>::kind>(writer, _keys[N], _headers[N], field.get());
    }

    // Static, so a pointer to it fits the readers array in read.
    template <std::size_t N, typename Rd> static void readField(Record& record, Rd& reader)
    {
        readValue<Row<N>::kind>(reader, record.*(memberOf<N>()));
    }

    template <std::size_t N> void hashField(const Record& record, uint32_t& h) const
    {
        const auto& field = record.*(memberOf<N>());
        if (field.has())
            h = h * 23u + _keyHashes[N] + valueHash<Row<N>::kind>(field.get());
    }

    // Builds a row object from nullptr only to deduce its member pointer through memberPointer.
    // The key is never read.
    template <std::size_t N> static constexpr auto memberOf() { return memberPointer(Row<N>{nullptr}); }
    template <auto M, Kind K> static constexpr auto memberPointer(FieldDef<M, K>) { return M; }

    // The keys, headers and key hashes are computed once here, so write and hash do no per-call
    // string work for keys.
    std::array<std::string, count> _keys;
    std::array<Header, count> _headers;
    std::array<uint32_t, count> _keyHashes;
    NameIndex<count> _index;
};

// Declared only. It is used inside decltype to name the codec type with its index sequence.
template <typename Record, typename Table, std::size_t... I>
RecordCodec<Record, Table, I...> makeCodec(const Table& table, std::index_sequence<I...>);

template <typename Record, typename Table>
const auto& codecFor(const Table& table)
{
    using Codec = decltype(makeCodec<Record>(table, std::make_index_sequence<std::tuple_size_v<Table>>()));
    // A function-local static per record type. It is built on first use, and C++ runs that
    // initialization once even with concurrent callers.
    static const Codec codec(table);
    return codec;
}

// The tables, in wire order.

constexpr auto keyValueFields = std::make_tuple(
    field<&KeyValue::key>("Key"),
    field<&KeyValue::value>("Value"));

// Each table's row order is the write order and the hash order. Reordering rows changes both the
// bytes on the wire and contentHash.
constexpr auto extrasFields = std::make_tuple(
    field<&Extras::values>("Values"));

constexpr auto actionFields = std::make_tuple(
    field<&Action::name>("Name"),
    field<&Action::target>("Target"),
    field<&Action::extras>("Extras"),
    field<&Action::destination>("Destination"),
    field<&Action::help>("Help"),
    field<&Action::returns>("Returns"),
    field<&Action::icon>("Icon"));

constexpr auto themeFields = std::make_tuple(
    field<&Theme::normal>("Normal"),
    field<&Theme::active>("Active"),
    field<&Theme::focus>("Focus"),
    field<&Theme::color>("Color"));

constexpr auto capabilitiesFields = std::make_tuple(
    field<&Capabilities::actions>("Actions"),
    field<&Capabilities::sync>("Sync"),
    field<&Capabilities::grid>("Grid"),
    field<&Capabilities::fast>("Fast"),
    field<&Capabilities::loading>("Loading"),
    field<&Capabilities::clientNonce>("ClientNonce"),
    field<&Capabilities::encryption2>("Encryption2"),
    field<&Capabilities::business>("Business"));

// Children is a list of Control, so writing a Control reaches codecOf<Control> again from inside
// its own write. The static is already built by then.
constexpr auto controlFields = std::make_tuple(
    field<&Control::id>("ID"),
    field<&Control::type>("Type"),
    field<&Control::visibility>("Visibility"),
    field<&Control::text>("Text"),
    field<&Control::textAlign>("TextAlign"),
    binary<&Control::image>("Image"),
    field<&Control::icon>("Icon"),
    field<&Control::weight>("Weight"),
    field<&Control::progress>("Progress"),
    field<&Control::progressMax>("ProgressMax"),
    field<&Control::title>("Title"),
    field<&Control::sign>("Sign"),
    field<&Control::item>("Item"),
    field<&Control::light>("Light"),
    field<&Control::dark>("Dark"),
    field<&Control::children>("Children"),
    field<&Control::multiLine>("MultiLine"),
    field<&Control::checked>("Checked"),
    field<&Control::onAction>("OnAction"),
    field<&Control::onChange>("OnChange"),
    field<&Control::onDone>("OnDone"),
    field<&Control::onUp>("OnUp"),
    field<&Control::onDown>("OnDown"),
    field<&Control::color>("Color"),
    field<&Control::lightColor>("LightColor"),
    field<&Control::darkColor>("DarkColor"),
    field<&Control::hint>("Hint"),
    field<&Control::index>("Index"),
    field<&Control::scroll>("Scroll"),
    field<&Control::x>("X"),
    field<&Control::y>("Y"),
    field<&Control::w>("W"),
    field<&Control::h>("H"),
    field<&Control::r>("R"),
    field<&Control::onTap>("OnTap"),
    field<&Control::onDoubleTap>("OnDoubleTap"),
    field<&Control::onHold>("OnHold"),
    field<&Control::onFlick>("OnFlick"),
    field<&Control::onTouchStart>("OnTouchStart"),
    field<&Control::onTouchDelta>("OnTouchDelta"),
    field<&Control::onTouchAbs>("OnTouchAbs"),
    field<&Control::onTouchEnd>("OnTouchEnd"),
    field<&Control::onTouchSize>("OnTouchSize"),
    field<&Control::onMultiTap>("OnMultiTap"),
    field<&Control::group>("Group"),
    field<&Control::order>("Order"),
    field<&Control::scale>("Scale"),
    field<&Control::onClick>("OnClick"),
    field<&Control::onItem>("OnItem"),
    field<&Control::onLong>("OnLong"),
    field<&Control::onProgress>("OnProgress"),
    field<&Control::onStart>("OnStart"),
    field<&Control::onStop>("OnStop"),
    field<&Control::onCancel>("OnCancel"));

// Keys need not match member names: root is written as "Default".
constexpr auto layoutFields = std::make_tuple(
    field<&Layout::hash>("Hash"),
    field<&Layout::orientation>("Orientation"),
    field<&Layout::light>("Light"),
    field<&Layout::dark>("Dark"),
    field<&Layout::controls>("Controls"),
    field<&Layout::noScroll>("NoScroll"),
    field<&Layout::error>("Error"),
    field<&Layout::actions>("Actions"),
    field<&Layout::onLaunch>("OnLaunch"),
    field<&Layout::onVolumeUp>("OnVolumeUp"),
    field<&Layout::onVolumeDown>("OnVolumeDown"),
    field<&Layout::onResume>("OnResume"),
    field<&Layout::onPause>("OnPause"),
    field<&Layout::color>("Color"),
    field<&Layout::lightColor>("LightColor"),
    field<&Layout::darkColor>("DarkColor"),
    field<&Layout::root>("Default"),
    field<&Layout::id>("ID"),
    field<&Layout::onOrientation>("OnOrientation"),
    field<&Layout::onGravity>("OnGravity"));

constexpr auto remoteInfoFields = std::make_tuple(
    field<&RemoteInfo::id>("ID"),
    field<&RemoteInfo::name>("Name"),
    field<&RemoteInfo::description>("Description"),
    field<&RemoteInfo::author>("Author"),
    binary<&RemoteInfo::icon>("Icon"),
    field<&RemoteInfo::guid>("Guid"),
    field<&RemoteInfo::hidden>("Hidden"),
    field<&RemoteInfo::friendlyName>("FriendlyName"),
    field<&RemoteInfo::source>("Source"),
    field<&RemoteInfo::detected>("Detected"),
    field<&RemoteInfo::actions>("Actions"));

constexpr auto remoteListFields = std::make_tuple(
    field<&RemoteList::hash>("Hash"),
    field<&RemoteList::remotes>("Remotes"));

constexpr auto packetFields = std::make_tuple(
    field<&Packet::id>("ID"),
    field<&Packet::action>("Action"),
    field<&Packet::security>("Security"),
    field<&Packet::password>("Password"),
    field<&Packet::layout>("Layout"),
    field<&Packet::remotes>("Remotes"),
    field<&Packet::keepAlive>("KeepAlive"),
    field<&Packet::version>("Version"),
    field<&Packet::session>("Session"),
    field<&Packet::capabilities>("Capabilities"),
    field<&Packet::layouts>("Layouts"),
    field<&Packet::hash>("Hash"),
    field<&Packet::pid>("PID"),
    field<&Packet::hops>("Hops"),
    field<&Packet::source>("Source"),
    field<&Packet::destination>("Destination"),
    field<&Packet::request>("Request"),
    field<&Packet::response>("Response"),
    field<&Packet::run>("Run"),
    field<&Packet::platform>("Platform"));

// Only declared, so any record without a specialization fails to compile at codecOf.
template <typename R> struct TableOf;
template <> struct TableOf<KeyValue> { static constexpr const auto& fields = keyValueFields; };
template <> struct TableOf<Extras> { static constexpr const auto& fields = extrasFields; };
template <> struct TableOf<Action> { static constexpr const auto& fields = actionFields; };
template <> struct TableOf<Theme> { static constexpr const auto& fields = themeFields; };
template <> struct TableOf<Capabilities> { static constexpr const auto& fields = capabilitiesFields; };
template <> struct TableOf<Control> { static constexpr const auto& fields = controlFields; };
template <> struct TableOf<Layout> { static constexpr const auto& fields = layoutFields; };
template <> struct TableOf<RemoteInfo> { static constexpr const auto& fields = remoteInfoFields; };
template <> struct TableOf<RemoteList> { static constexpr const auto& fields = remoteListFields; };
template <> struct TableOf<Packet> { static constexpr const auto& fields = packetFields; };

template <typename R> const auto& codecOf()
{
    return codecFor<R>(TableOf<R>::fields);
}

// The binary form takes the direct paths; any other form goes through the virtual interface.
template <typename R> void writeRecord(const R& record, ObjectWriter& writer)
{
    // Only the top record pays for the cast. Nested records and list elements reach the same
    // BufferWriter through writeValue.
    if (auto* binary = dynamic_cast<BinaryObjectWriter*>(&writer)) {
        // The BufferWriter's destructor, at the end of this block, gives the exact length back to
        // the writer.
        BufferWriter buffer(*binary);
        codecOf<R>().write(record, buffer);
    } else {
        codecOf<R>().write(record, writer);
    }
}

template <typename R> void readRecord(R& record, ObjectReader& reader)
{
    // The binary reader supplies names as string_views, so key lookup needs no std::string copy.
    if (auto* binary = dynamic_cast<BinaryObjectReader*>(&reader))
        codecOf<R>().read(record, *binary);
    else
        codecOf<R>().read(record, reader);
}

} // namespace

// Defines the four members that Packet.h declares for each record. All of them go through that
// record's codec.
#define QUENLOR_RECORD_DEFINITIONS(Record)                                                                    \
    void Record::write(ObjectWriter& writer) const { writeRecord(*this, writer); }                          \
    void Record::read(ObjectReader& reader) { readRecord(*this, reader); }                                  \
    int32_t Record::contentHash() const { return codecOf<Record>().hash(*this); }                          \
    bool Record::operator==(const Record& other) const                                                    \
    {                                                                                                      \
        return std::remove_reference_t<decltype(codecOf<Record>())>::equal(*this, other);                  \
    }

QUENLOR_RECORD_DEFINITIONS(KeyValue)
QUENLOR_RECORD_DEFINITIONS(Extras)
QUENLOR_RECORD_DEFINITIONS(Action)
QUENLOR_RECORD_DEFINITIONS(Theme)
QUENLOR_RECORD_DEFINITIONS(Capabilities)
QUENLOR_RECORD_DEFINITIONS(Control)
QUENLOR_RECORD_DEFINITIONS(Layout)
QUENLOR_RECORD_DEFINITIONS(RemoteInfo)
QUENLOR_RECORD_DEFINITIONS(RemoteList)
QUENLOR_RECORD_DEFINITIONS(Packet)

#undef QUENLOR_RECORD_DEFINITIONS

Capabilities Capabilities::serverDefaults()
{
    // All eight flags are set, including the false ones, so every flag is present and each is
    // written as a Bool.
    Capabilities c;
    c.actions.set(true);
    c.sync.set(true);
    c.grid.set(true);
    c.fast.set(false);
    c.loading.set(true);
    c.clientNonce.set(true);
    c.encryption2.set(true);
    c.business.set(false);
    return c;
}

void Packet::writePacket(ObjectWriter& writer) const
{
    writer.writeMarker(TypeTag::Root);
    // write runs the record through writeRecord, whose BufferWriter ends inside that call. The
    // writer's length is therefore exact again before End is appended.
    write(writer);
    writer.writeMarker(TypeTag::End);
}

void Packet::readPacket(ObjectReader& reader)
{
    reader.readTag();   // the Root tag; its value is not checked
    // Reads entries until the 0 tag that ends the packet.
    read(reader);
}

int32_t stringHash(const std::string& text)
{
    // The same arithmetic as Text field hashes, reinterpreted as signed.
    return static_cast<int32_t>(hashText(text));
}

} // namespace Quenlor
