#include "Protocol/JSONObjectReader.h"
#include "Protocol/ObjectWriter.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include <json/reader.h>

#include <iostream>
#include <memory>
#include <sstream>

namespace Quenlor {

namespace {

// The JSON library's conversion errors become the failure of the read, with their text kept.
template <typename F>
auto converted(F&& convert) -> decltype(convert())
{
    try {
        return convert();
    } catch (const Json::Exception& e) {
        throw Poco::DataFormatException(e.what());
    }
}

const Json::Value nullValue;

// Everything the buffer still holds. The text lives in a local that is destroyed normally when
// the buffer throws (a Base64 decoder does on a character outside its alphabet).
std::string readAll(std::streambuf& buffer)
{
    std::string text;
    char chunk[4096];
    for (;;) {
        const std::streamsize got = buffer.sgetn(chunk, sizeof chunk);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

JSONObjectReader::JSONObjectReader(std::istream& in)
{
    parse(in.rdbuf() ? readAll(*in.rdbuf()) : std::string());
}

JSONObjectReader::JSONObjectReader(const std::string& text)
{
    parse(text);
}

void JSONObjectReader::parse(const std::string& text)
{
    // A reader costs more to build than a small packet to parse: each thread keeps one.
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &_root, &errors)) {
        // Unparsable text reads as a packet with no field present.
        std::cout << "Failed to parse json\n" << errors;
        if (!errors.empty() && errors.back() != '\n')
            std::cout << '\n';
        std::cout.flush();
        _root = Json::Value();
        return;
    }
    _parsed = true;
    _entries.push_back({TypeTag::Root, std::string(), &nullValue});
    addMembers(_root);
    _entries.push_back({TypeTag::End, std::string(), &nullValue});
}

void JSONObjectReader::addMembers(const Json::Value& value)
{
    if (value.isObject()) {
        // The library keeps members in ascending byte order of their names.
        for (auto it = value.begin(); it != value.end(); ++it)
            addEntry(it.name(), *it);
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            addEntry(std::to_string(i), value[i]);
    }
}

void JSONObjectReader::addEntry(const std::string& name, const Json::Value& value)
{
    if (value.isObject() || value.isArray()) {
        _entries.push_back({value.isObject() ? TypeTag::Object : TypeTag::Array, name, &value});
        addMembers(value);
        _entries.push_back({TypeTag::End, std::string(), &nullValue});
    } else {
        _entries.push_back({ScalarTag, name, &value});
    }
}

const Json::Value& JSONObjectReader::current() const
{
    return _next == 0 ? nullValue : *_entries[_next - 1].value;
}

int JSONObjectReader::readTag()
{
    if (_next >= _entries.size())
        return 0;
    return _entries[_next++].tag;
}

std::string JSONObjectReader::readName()
{
    return _next == 0 ? std::string() : _entries[_next - 1].name;
}

int32_t JSONObjectReader::readInt()
{
    return converted([this] { return static_cast<int32_t>(current().asInt()); });
}

bool JSONObjectReader::readBool()
{
    return converted([this] { return current().asBool(); });
}

std::string JSONObjectReader::readString()
{
    return converted([this] { return current().asString(); });
}

std::string JSONObjectReader::readBinary()
{
    const std::string text = readString();
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    // Throws Poco::DataFormatException on a character outside the alphabet.
    return readAll(*decoder.rdbuf());
}

uint8_t JSONObjectReader::readByte()
{
    // Like an int, then reduced to its low 8 bits: -56 and 200 both read as 200.
    return static_cast<uint8_t>(static_cast<uint32_t>(readInt()) & 0xFFu);
}

double JSONObjectReader::readDouble()
{
    return converted([this] { return current().asDouble(); });
}

} // namespace Quenlor
