/*
 * Builds a Json::Value tree from the record stream with a stack of frames. A Root, Object or Array
 * marker pushes a frame, writeName names that new frame, and End pops it and stores its value in
 * the frame below under that name. Scalars go straight into the top frame. In an array frame each
 * value is appended and its name is dropped. The bottom frame is never popped, and value() and
 * text() render the top frame.
 */
#include "Protocol/JSONObjectWriter.h"

#include <Poco/Base64Encoder.h>

#include <json/writer.h>

#include <memory>
#include <sstream>

namespace Quenlor {

JSONObjectWriter::JSONObjectWriter() = default;

JSONObjectWriter::Frame& JSONObjectWriter::top()
{
    // Values written before any marker go into an implicit root object.
    if (_frames.empty())
        _frames.push_back({std::string(), Json::Value(Json::objectValue)});
    // Values written before any marker land in a frame that then acts as the root.
    return _frames.back();
}

void JSONObjectWriter::writeMarker(uint8_t tag)
{
    switch (tag) {
    case TypeTag::Root:
    case TypeTag::Object:
        _frames.push_back({std::string(), Json::Value(Json::objectValue)});
        break;
    case TypeTag::Array:
        _frames.push_back({std::string(), Json::Value(Json::arrayValue)});
        break;
    case TypeTag::End:
        // The root frame stays: it is what text() shows.
        if (_frames.size() >= 2) {
            // Moved out before the pop, since pop_back destroys the frame.
            Frame top = std::move(_frames.back());
            _frames.pop_back();
            // Store runs after the pop, so the value goes into the parent frame.
            store(top.name, std::move(top.value));
        }
        break;
    default:
        break;
    }
}

void JSONObjectWriter::writeName(const std::string& name)
{
    // The name goes on the top frame, so it must follow the marker that opens the structure.
    top().name = name;
}

void JSONObjectWriter::store(const std::string& name, Json::Value value)
{
    // An array frame ignores name; an object frame with a repeated name keeps the last value.
    Json::Value& target = top().value;
    if (target.isArray())
        target.append(std::move(value));
    else
        target[name] = std::move(value);
}

void JSONObjectWriter::writeInt(const std::string& name, int32_t value)
{
    store(name, Json::Value(value));
}

void JSONObjectWriter::writeBool(const std::string& name, bool value)
{
    store(name, Json::Value(value));
}

void JSONObjectWriter::writeString(const std::string& name, const std::string& value)
{
    store(name, Json::Value(value));
}

void JSONObjectWriter::writeBinary(const std::string& name, const std::string& value)
{
    std::ostringstream encoded;
    {
        Poco::Base64Encoder encoder(encoded);
        encoder.rdbuf()->setLineLength(0);   // one line, however long the image
        encoder.write(value.data(), static_cast<std::streamsize>(value.size()));
        // Close flushes the last partial group and its padding; the inner scope ends the encoder
        // before the text is taken.
        encoder.close();
    }
    store(name, Json::Value(encoded.str()));
}

void JSONObjectWriter::writeByte(const std::string& name, uint8_t value)
{
    // Bytes travel as signed numbers: 200 is written as -56.
    store(name, Json::Value(static_cast<int>(static_cast<int8_t>(value))));
}

void JSONObjectWriter::writeDouble(const std::string& name, double value)
{
    store(name, Json::Value(value));
}

const Json::Value& JSONObjectWriter::value() const
{
    static const Json::Value emptyObject(Json::objectValue);
    // With a structure still open this is that inner frame, not the root; with no frames it is an
    // empty object.
    return _frames.empty() ? emptyObject : _frames.back().value;
}

std::string JSONObjectWriter::text() const
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(value(), &out);
    out << '\n';
    return out.str();
}

} // namespace Quenlor
