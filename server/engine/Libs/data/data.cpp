// The data library: JSON, XML, Base64 and Base32, time spans, time stamps, nonces and digests.

#include "Core/Clock.h"
#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"

#include <Poco/AutoPtr.h>
#include <Poco/Base32Decoder.h>
#include <Poco/Base32Encoder.h>
#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DOM/Attr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Dynamic/Struct.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberParser.h>
#include <Poco/Random.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timestamp.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace Quenlor {

namespace {

// Reads the argument at index as a string, raising the usual Lua argument error otherwise. The
// length is kept, so texts with zero bytes come through whole.
std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

// Pushes with an explicit length, so zero bytes inside text are kept rather than ending the Lua
// string.
void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// JSON text of a dynamic value made by LuaValues::toDynamic. indent 0: compact; otherwise members and
// elements on their own lines, indented by indent spaces per level. Object members in byte order.
class JsonText {
public:
    // indent is the number of spaces per nesting level; 0 selects the compact form.
    explicit JsonText(int indent) : _indent(indent) {}

    // Clears the buffer first, so one JsonText can write several values in turn. The top value
    // sits at level 0.
    std::string write(const Poco::Dynamic::Var& value) {
        _out.clear();
        writeValue(value, 0);
        return _out;
    }

private:
    // Breaks the line and indents to the given level. For example, level 2 with indent 4 gives a
    // newline and 8 spaces. In compact mode it adds nothing.
    void newline(int level) {
        if (_indent == 0) return;
        _out += '\n';
        _out.append(static_cast<std::size_t>(level * _indent), ' ');
    }

    void writeString(const std::string& text) {
        static const char* const hex = "0123456789abcdef";
        _out += '"';
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': _out += "\\\""; break;
            case '\\': _out += "\\\\"; break;
            case '\b': _out += "\\b"; break;
            case '\f': _out += "\\f"; break;
            case '\n': _out += "\\n"; break;
            case '\r': _out += "\\r"; break;
            case '\t': _out += "\\t"; break;
            default:
                if (u < 0x20) {
                    _out += "\\u00";
                    _out += hex[u >> 4];
                    _out += hex[u & 15];
                } else {
                    _out += c;
                }
            }
        }
        _out += '"';
    }

    // Finite numbers are written with LuaValues::numberToText.
    void writeNumber(double number) {
        if (!std::isfinite(number)) {
            _out += "null";   // JSON has no form for them
            return;
        }
        _out += LuaValues::numberToText(number);
    }

    // Chooses the form by the held type: empty is null, DynamicStruct an object, a vector of Var
    // an array, and bool and double literals. Any other type is written as its toString text in a
    // JSON string. Each member or element after the first gets a leading comma, then a new line
    // one level deeper, and the closing bracket goes on a new line at the parent level. With
    // indent 4, an object whose member a holds text x becomes {, a newline and 4 spaces, "a": "x",
    // a newline, }. Empty containers stay {} and [] on one line.
    void writeValue(const Poco::Dynamic::Var& value, int level) {
        if (value.isEmpty()) {
            _out += "null";
        } else if (value.type() == typeid(Poco::DynamicStruct)) {
            const auto& object = value.extract<Poco::DynamicStruct>();
            if (object.empty()) {
                _out += "{}";
                return;
            }
            _out += '{';
            bool first = true;
            for (const auto& member : object) {
                if (!first) _out += ',';
                first = false;
                newline(level + 1);
                writeString(member.first);
                _out += _indent ? ": " : ":";
                writeValue(member.second, level + 1);
            }
            newline(level);
            _out += '}';
        } else if (value.type() == typeid(std::vector<Poco::Dynamic::Var>)) {
            const auto& array = value.extract<std::vector<Poco::Dynamic::Var>>();
            if (array.empty()) {
                _out += "[]";
                return;
            }
            _out += '[';
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i) _out += ',';
                newline(level + 1);
                writeValue(array[i], level + 1);
            }
            newline(level);
            _out += ']';
        } else if (value.type() == typeid(bool)) {
            _out += value.extract<bool>() ? "true" : "false";
        } else if (value.type() == typeid(double)) {
            writeNumber(value.extract<double>());
        } else {
            writeString(value.toString());
        }
    }

    // Spaces per level; 0 means no line breaks and no space after the colon.
    int _indent;
    // Output of the current write call.
    std::string _out;
};

// luaL_checkany demands a first argument, nil included. settop then drops any extra arguments,
// leaving just that value on the stack when LuaValues::toDynamic runs.
int toJson(lua_State* L, int indent) {
    luaL_checkany(L, 1);
    lua_settop(L, 1);
    const std::string text = JsonText(indent).write(LuaValues::toDynamic(L));
    pushText(L, text);
    return 1;
}

// Compact JSON.
int tojson(lua_State* L) { return toJson(L, 0); }
// Four spaces per level.
int tojsonpretty(lua_State* L) { return toJson(L, 4); }

// Finds the first character that is not a space, tab, CR or LF. Text starting with { or [ is
// parsed as is. Anything else is wrapped in brackets and must yield exactly one element: "42"
// becomes [42] and gives 42. Empty or blank text goes to the parser unwrapped.
int fromjson(lua_State* L) {
    const std::string text = checkText(L, 1);
    Poco::JSON::Parser parser;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] != '{' && text[first] != '[') {
        // A single number, string or word: the parser takes only objects and arrays at the top.
        const Poco::Dynamic::Var wrapped = parser.parse("[" + text + "]");
        const auto array = wrapped.extract<Poco::JSON::Array::Ptr>();
        // For example, 1,2 becomes [1,2], which has two elements and is refused here; a null array
        // pointer is refused too.
        if (!array || array->size() != 1) throw Poco::JSON::JSONException("one value expected");
        LuaValues::pushDynamic(L, array->get(0));
        return 1;
    }
    const Poco::Dynamic::Var value = parser.parse(text);
    LuaValues::pushDynamic(L, value);
    return 1;
}

// Builds a table with name, text (the element's innerText), attributes (name to value) and
// children (the child elements in order, 1-based). It recurses into each child with depth one
// higher and leaves the table on the stack. Past depth 200 it throws DataFormatException instead
// of recursing further.
void pushElement(lua_State* L, const Poco::XML::Element& element, int depth) {
    if (depth > 200) throw Poco::DataFormatException("XML elements nested too deeply");
    // Four slots cover this level's peak: the element table, the attributes table, and an
    // attribute's name and value.
    luaL_checkstack(L, 4, "XML elements nested too deeply");
    lua_newtable(L);
    pushText(L, element.nodeName());
    lua_setfield(L, -2, "name");
    pushText(L, element.innerText());
    lua_setfield(L, -2, "text");

    lua_newtable(L);
    Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = element.attributes();
    // attributes() may give no map; the loop checks for that on each pass.
    for (unsigned long i = 0; attributes && i < attributes->length(); ++i) {
        const Poco::XML::Node* attribute = attributes->item(i);
        pushText(L, attribute->nodeName());
        pushText(L, attribute->nodeValue());
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "attributes");

    lua_newtable(L);
    int index = 0;
    for (const Poco::XML::Node* child = element.firstChild(); child; child = child->nextSibling()) {
        // Text, comment and other non-element nodes are skipped, so the child indices stay
        // consecutive.
        if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
        pushElement(L, static_cast<const Poco::XML::Element&>(*child), depth + 1);
        lua_rawseti(L, -2, ++index);
    }
    lua_setfield(L, -2, "children");
}

// Returns the root element's table, or nil when the text has no root element. Other parse errors
// propagate.
int fromxml(lua_State* L) {
    const std::string text = checkText(L, 1);
    Poco::XML::DOMParser parser;
    // A document from a device or a web service never reaches local files or other addresses.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    // Names stay as written, prefix and all, whether or not their namespace is declared.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    Poco::AutoPtr<Poco::XML::Document> document;
    try {
        document = parser.parseString(text);
    } catch (const Poco::XML::SAXParseException& e) {
        // A document without a root element has nothing to give.
        if (e.message().rfind("No element found", 0) == 0) {
            // rfind at position 0 matches only at the start, so this tests whether the message
            // begins with that text.
            lua_pushnil(L);
            return 1;
        }
        throw;
    }
    // A missing document or root element also gives nil.
    const Poco::XML::Element* root = document ? document->documentElement() : nullptr;
    if (!root) {
        lua_pushnil(L);
        return 1;
    }
    pushElement(L, *root, 0);
    return 1;
}

// Encodes as one line: line length 0 turns off wrapping, and close() writes the last group with
// its = padding. For example, ab gives YWI=.
int tobase64(lua_State* L) {
    const std::string data = LuaValues::luaToText(L, 1);
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << data;
    encoder.close();
    pushText(L, out.str());
    return 1;
}

// The decoders skip what is not of their alphabet; a text that holds anything else is refused.
void requireAlphabet(const std::string& text, const char* alphabet, const char* name) {
    for (const char c : text) {
        if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (!std::strchr(alphabet, c) || c == '\0') throw Poco::DataFormatException(std::string("not ") + name + " text");
    }
}

// Refuses foreign characters first, then decodes everything; YWI= gives ab.
int frombase64(lua_State* L) {
    const std::string text = checkText(L, 1);
    requireAlphabet(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", "Base64");
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string data;
    Poco::StreamCopier::copyToString(decoder, data);
    pushText(L, data);
    return 1;
}

// The true argument asks for = padding, so a gives ME======.
int tobase32(lua_State* L) {
    const std::string data = LuaValues::luaToText(L, 1);
    std::ostringstream out;
    Poco::Base32Encoder encoder(out, true);
    encoder << data;
    encoder.close();
    pushText(L, out.str());
    return 1;
}

int frombase32(lua_State* L) {
    const std::string text = checkText(L, 1);
    // Only upper-case letters and the digits 2 to 7 pass, so lower-case Base32 is refused.
    requireAlphabet(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "Base32");
    std::istringstream in(text);
    Poco::Base32Decoder decoder(in);
    std::string data;
    Poco::StreamCopier::copyToString(decoder, data);
    pushText(L, data);
    return 1;
}

// sec2span(seconds): "h:MM:SS" from an hour on, else "MM:SS"; the last argument counts.
int sec2span(lua_State* L) {
    const int top = lua_gettop(L);
    const double number = top > 0 ? lua_tonumber(L, top) : 0;   // 0 for anything that is not a number
    // NaN becomes 0. Other values are clamped to the 32-bit signed range and truncated toward
    // zero, so -59.9 gives -59 and prints -00:59.
    const double clamped = std::isnan(number) ? 0 : std::trunc(std::fmax(-2147483648.0, std::fmin(2147483647.0, number)));
    // Kept in 64 bits so the magnitude of -2147483648 still fits.
    const int64_t signedSeconds = static_cast<int64_t>(clamped);
    const int64_t s = signedSeconds < 0 ? -signedSeconds : signedSeconds;
    char buffer[48];
    // For example, 3725 gives 1:02:05 and 125 gives 02:05. Hours are not padded and may go past
    // 24.
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%s%lld:%02d:%02d", signedSeconds < 0 ? "-" : "", static_cast<long long>(s / 3600),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    else
        std::snprintf(buffer, sizeof buffer, "%s%02d:%02d", signedSeconds < 0 ? "-" : "", static_cast<int>(s / 60),
                      static_cast<int>(s % 60));
    lua_pushstring(L, buffer);
    return 1;
}

// span2sec(text): "[[h:]m:]s" in seconds; pieces before the hours are ignored. The last argument counts.
int span2sec(lua_State* L) {
    const int top = lua_gettop(L);
    // With no arguments, index 1 is checked, which raises the usual argument error.
    const std::string text = checkText(L, top > 0 ? top : 1);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Splits at every colon and keeps empty pieces, so 5:1:02:05 yields four pieces.
    for (;;) {
        const std::size_t colon = text.find(':', start);
        pieces.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // The last three pieces, read from the right, count as seconds, minutes and hours: 1:02:05 is
    // 5 + 2*60 + 1*3600 = 3725. parse64 accepts ',' as a thousands separator. It throws on any
    // piece that is not an integer, empty pieces included.
    static const int64_t factors[] = {1, 60, 3600};
    int64_t seconds = 0;
    for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i)
        seconds += factors[i] * Poco::NumberParser::parse64(pieces[pieces.size() - 1 - i], ',');
    lua_pushnumber(L, static_cast<lua_Number>(seconds));
    return 1;
}

// timestamp(): whole seconds since 1970-01-01 UTC, on the server's clock.
int timestamp(lua_State* L) {
    // LibContext::fromState is used only when a userdata global named context exists. Without one,
    // or without a host, the system clock is read through Poco::Timestamp.
    lua_getfield(L, LUA_GLOBALSINDEX, "context");
    const bool hasContext = lua_isuserdata(L, -1);
    lua_pop(L, 1);
    const auto context = hasContext ? LibContext::fromState(L) : nullptr;
    const Poco::Timestamp now = context && context->host() ? context->host()->clock().now() : Poco::Timestamp();
    // Integer division drops the fraction, so 5999999 microseconds give 5.
    lua_pushnumber(L, static_cast<lua_Number>(now.epochMicroseconds() / 1000000));
    return 1;
}

// nonce(): the sum of two 31-bit random numbers, each from its own generator seeded by the system.
int nonce(lua_State* L) {
    // 256 is the state size passed to each generator.
    Poco::Random first(256), second(256);
    first.seed();
    second.seed();
    // Each next() is at most 2^31-1, so the sum is at most 4294967292. It is added in 64 bits
    // without overflow and pushed as decimal text.
    const uint64_t sum = static_cast<uint64_t>(first.next()) + static_cast<uint64_t>(second.next());
    lua_pushstring(L, std::to_string(sum).c_str());
    return 1;
}

// Reads the algorithm name from argument 1 and the data from argument 2, and returns the raw
// digest bytes. An unknown name throws NotFoundException carrying the name.
Poco::Crypto::DigestEngine::Digest digestOf(lua_State* L) {
    const std::string algorithm = checkText(L, 1);
    const std::string data = LuaValues::luaToText(L, 2);
    // POCO's engine creates its OpenSSL context before it looks the name up and leaks it when the name
    // is unknown, so the name is looked up here first.
    if (EVP_get_digestbyname(algorithm.c_str()) == nullptr) throw Poco::NotFoundException(algorithm);
    Poco::Crypto::DigestEngine engine(algorithm);
    engine.update(data);
    return engine.digest();
}

// Raw bytes, pushed with their length because they may contain zeros.
int digest(lua_State* L) {
    const auto bytes = digestOf(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 1;
}

// The same digest in lower-case hex, two characters per byte: 64 characters for sha256.
int digesthex(lua_State* L) {
    pushText(L, Poco::Crypto::DigestEngine::digestToHex(digestOf(L)));
    return 1;
}

} // namespace

// Returns a new table holding the functions, each wrapped by luaEntry. luaL_register with no name
// fills the table on top of the stack and sets no global.
int openData(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"tojson", &luaEntry<&tojson>},         {"tojsonpretty", &luaEntry<&tojsonpretty>},
        {"fromjson", &luaEntry<&fromjson>},     {"fromxml", &luaEntry<&fromxml>},
        {"tobase64", &luaEntry<&tobase64>},     {"frombase64", &luaEntry<&frombase64>},
        {"tobase32", &luaEntry<&tobase32>},     {"frombase32", &luaEntry<&frombase32>},
        {"sec2span", &luaEntry<&sec2span>},     {"span2sec", &luaEntry<&span2sec>},
        {"timestamp", &luaEntry<&timestamp>},   {"nonce", &luaEntry<&nonce>},
        {"digest", &luaEntry<&digest>},         {"digesthex", &luaEntry<&digesthex>},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
