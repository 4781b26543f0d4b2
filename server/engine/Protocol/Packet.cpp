// The wire records. Each record has one table of its fields (member, key, kind) in wire order;
// the same generic code walks that table to write, read, hash and compare every record.

#include "Protocol/Packet.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Quenlor {

namespace {

enum class Kind { Int, Byte, Bool, Text, Binary, Record, List };

template <typename M> struct MemberOf;
template <typename R, typename T> struct MemberOf<Field<T> R::*> {
    using Record = R;
    using Value = T;
};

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
    const char* key;
};

template <auto Member> constexpr auto field(const char* key)
{
    return FieldDef<Member, kindOf<typename MemberOf<decltype(Member)>::Value>()>{key};
}

// Texts that carry raw bytes (images, icons).
template <auto Member> constexpr auto binary(const char* key)
{
    return FieldDef<Member, Kind::Binary>{key};
}

// All hash arithmetic is unsigned so that it wraps at 32 bits.
inline uint32_t signedByte(unsigned char c)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
}

uint32_t hashText(const std::string& text)
{
    uint32_t h = 0;
    for (unsigned char c : text)
        h = (h * 1000003u) ^ signedByte(c);
    return h;
}

const std::string emptyName;

template <Kind K, typename T>
void writeValue(ObjectWriter& writer, const std::string& key, const T& value)
{
    if constexpr (K == Kind::Int)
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
        value.write(writer);
        writer.writeMarker(TypeTag::End);
    } else {
        writer.writeMarker(TypeTag::Array);
        writer.writeName(key);
        for (const auto& element : value) {
            writer.writeMarker(TypeTag::Object);
            writer.writeName(emptyName);
            element.write(writer);
            writer.writeMarker(TypeTag::End);
        }
        writer.writeMarker(TypeTag::End);
    }
}

template <Kind K, typename T>
void readValue(ObjectReader& reader, Field<T>& field)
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
        T value;
        value.read(reader);
        field.set(std::move(value));
    } else {
        T list;
        ObjectReader::Nesting nesting(reader);
        while (reader.readTag() != 0) {
            reader.readName();   // elements carry no names of their own
            list.emplace_back();
            list.back().read(reader);
        }
        field.set(std::move(list));
    }
}

template <Kind K, typename T>
uint32_t valueHash(const T& value)
{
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
        for (unsigned char x : value)
            b = b * 23u + signedByte(x) + 23u;
        return b;
    } else if constexpr (K == Kind::Record)
        return static_cast<uint32_t>(value.contentHash());
    else {
        uint32_t l = 17;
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

    explicit RecordCodec(const Table& table)
        : _keys{std::string(std::get<I>(table).key)...}
        , _keyHashes{hashText(std::get<I>(table).key)...}
    {
        for (std::size_t i = 0; i < count; ++i)
            _index.emplace(_keys[i], i);
    }

    void write(const Record& record, ObjectWriter& writer) const
    {
        (writeField<I>(record, writer), ...);
    }

    void read(Record& record, ObjectReader& reader) const
    {
        static constexpr std::array<void (*)(Record&, ObjectReader&), count> readers{&readField<I>...};
        ObjectReader::Nesting nesting(reader);
        for (;;) {
            const int tag = reader.readTag();
            if (tag == 0)
                return;
            const std::string name = reader.readName();
            const auto it = _index.find(name);
            if (it != _index.end())
                readers[it->second](record, reader);
            else
                reader.skipValue(tag);
        }
    }

    int32_t hash(const Record& record) const
    {
        uint32_t h = 17;
        (hashField<I>(record, h), ...);
        return static_cast<int32_t>(h);
    }

    static bool equal(const Record& a, const Record& b)
    {
        return ((a.*(memberOf<I>()) == b.*(memberOf<I>())) && ...);
    }

private:
    template <std::size_t N> using Row = std::tuple_element_t<N, Table>;

    template <std::size_t N> void writeField(const Record& record, ObjectWriter& writer) const
    {
        const auto& field = record.*(memberOf<N>());
        if (field.has())
            writeValue<Row<N>::kind>(writer, _keys[N], field.get());
    }

    template <std::size_t N> static void readField(Record& record, ObjectReader& reader)
    {
        readValue<Row<N>::kind>(reader, record.*(memberOf<N>()));
    }

    template <std::size_t N> void hashField(const Record& record, uint32_t& h) const
    {
        const auto& field = record.*(memberOf<N>());
        if (field.has())
            h = h * 23u + _keyHashes[N] + valueHash<Row<N>::kind>(field.get());
    }

    template <std::size_t N> static constexpr auto memberOf() { return memberPointer(Row<N>{nullptr}); }
    template <auto M, Kind K> static constexpr auto memberPointer(FieldDef<M, K>) { return M; }

    std::array<std::string, count> _keys;
    std::array<uint32_t, count> _keyHashes;
    std::unordered_map<std::string, std::size_t> _index;
};

template <typename Record, typename Table, std::size_t... I>
RecordCodec<Record, Table, I...> makeCodec(const Table& table, std::index_sequence<I...>);

template <typename Record, typename Table>
const auto& codecFor(const Table& table)
{
    using Codec = decltype(makeCodec<Record>(table, std::make_index_sequence<std::tuple_size_v<Table>>()));
    static const Codec codec(table);
    return codec;
}

// The tables, in wire order.

constexpr auto keyValueFields = std::make_tuple(
    field<&KeyValue::key>("Key"),
    field<&KeyValue::value>("Value"));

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

} // namespace

#define QUENLOR_RECORD_DEFINITIONS(Record, table)                                                             \
    void Record::write(ObjectWriter& writer) const { codecFor<Record>(table).write(*this, writer); }        \
    void Record::read(ObjectReader& reader) { codecFor<Record>(table).read(*this, reader); }               \
    int32_t Record::contentHash() const { return codecFor<Record>(table).hash(*this); }                    \
    bool Record::operator==(const Record& other) const                                                    \
    {                                                                                                      \
        return std::remove_reference_t<decltype(codecFor<Record>(table))>::equal(*this, other);            \
    }

QUENLOR_RECORD_DEFINITIONS(KeyValue, keyValueFields)
QUENLOR_RECORD_DEFINITIONS(Extras, extrasFields)
QUENLOR_RECORD_DEFINITIONS(Action, actionFields)
QUENLOR_RECORD_DEFINITIONS(Theme, themeFields)
QUENLOR_RECORD_DEFINITIONS(Capabilities, capabilitiesFields)
QUENLOR_RECORD_DEFINITIONS(Control, controlFields)
QUENLOR_RECORD_DEFINITIONS(Layout, layoutFields)
QUENLOR_RECORD_DEFINITIONS(RemoteInfo, remoteInfoFields)
QUENLOR_RECORD_DEFINITIONS(RemoteList, remoteListFields)
QUENLOR_RECORD_DEFINITIONS(Packet, packetFields)

#undef QUENLOR_RECORD_DEFINITIONS

Capabilities Capabilities::serverDefaults()
{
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
    write(writer);
    writer.writeMarker(TypeTag::End);
}

void Packet::readPacket(ObjectReader& reader)
{
    reader.readTag();   // the Root tag; its value is not checked
    read(reader);
}

int32_t stringHash(const std::string& text)
{
    return static_cast<int32_t>(hashText(text));
}

} // namespace Quenlor
