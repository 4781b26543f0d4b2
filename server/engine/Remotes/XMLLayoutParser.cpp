/*
 * Builds a Layout from XML with Poco's SAX parser, for which this class is the content handler. A
 * stack of states (START, LAYOUT, CONTROL, IGNORE) tracks where each element sits. A parallel
 * stack of container pointers says where a new control goes: first the root control of <layout>,
 * then each open control. Text inside a control is buffered across characters calls and flushed
 * into the current control at the next element boundary or at the end of the document. Attribute
 * parsing, control types and ids come from the LayoutParser base.
 */
#include "Remotes/XMLLayoutParser.h"

#include <Poco/Format.h>
#include <Poco/FileStream.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>

#include <sstream>

namespace Quenlor {

namespace {

bool allWhiteSpace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
    }
    return true;
}

const std::string& nameOf(const Poco::XML::XMLString& localName, const Poco::XML::XMLString& qname) {
    // When the parser supplies no local name, the qualified name is used instead.
    return localName.empty() ? qname : localName;
}

} // namespace

XMLLayoutParser::XMLLayoutParser(Layout& layout, const std::string& baseFolder)
    : LayoutParser(baseFolder, "XMLLayoutParser"), _layout(layout) {
    // START stays at the bottom, so the state stack never empties, back() is always valid, and
    // endElement can stop at size 1.
    _states.push_back(START);
}

XMLLayoutParser::~XMLLayoutParser() = default;

bool XMLLayoutParser::parseFile(const std::string& path) {
    std::unique_ptr<Poco::FileInputStream> in;
    try {
        in = std::make_unique<Poco::FileInputStream>(path, std::ios::in | std::ios::binary);
    } catch (const Poco::FileException& e) {
        _logger.debug("could not open layout file: " + e.displayText());
        // Only a file that cannot be opened returns false; errors in the XML itself come out of
        // parseStream as exceptions.
        return false;
    }
    parseStream(*in, path);
    return true;
}

void XMLLayoutParser::parseString(const std::string& xml) {
    std::istringstream in(xml);
    parseStream(in);
}

void XMLLayoutParser::parseStream(std::istream& in, const std::string& systemId) {
    Poco::XML::SAXParser parser;
    parser.setContentHandler(this);
    Poco::XML::InputSource source(in);
    // The file path as system id lets the parser's error messages name the file.
    if (!systemId.empty()) source.setSystemId(systemId);
    parser.parse(&source);
}

std::string XMLLayoutParser::toText(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // "a\nb" written as backslash and n becomes a, newline, b; an unknown pair such as
        // backslash and q logs a warning and drops both characters.
        if (++i >= value.size()) break;   // a lone backslash at the end is dropped
        switch (value[i]) {
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        default: _logger.warning(Poco::format("unknown escape code: %c", value[i])); break;
        }
    }
    return text;
}

void XMLLayoutParser::setDocumentLocator(const Poco::XML::Locator*) {}

void XMLLayoutParser::startDocument() {}

void XMLLayoutParser::endDocument() { flushText(); }

void XMLLayoutParser::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                   const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    // Text read before this tag belongs to the control opened earlier, so it is written before
    // _current moves to the new control.
    flushText();
    const std::string& name = nameOf(localName, qname);
    switch (_states.back()) {
    case START: {
        // Any other root element is ignored along with all its content, and the layout is left
        // unchanged.
        if (name != "layout") {
            _logger.warning("expecting <layout> tag");
            _states.push_back(IGNORE);
            return;
        }
        _states.push_back(LAYOUT);
        Control& root = _layout.root.mutate();
        // The root is reset, so parsing a second document into the same Layout replaces the old
        // tree.
        root = Control();
        root.type.set(ROOT_TYPE);
        _containers.push_back(&root);
        for (int i = 0; i < attributes.getLength(); ++i)
            parseLayoutAttribute(_layout, nameOf(attributes.getLocalName(i), attributes.getQName(i)),
                                 attributes.getValue(i));
        return;
    }
    case LAYOUT:
    case CONTROL: {
        const uint8_t type = controlType(name);
        // An unknown tag and everything inside it are ignored.
        if (type == UNKNOWN) {
            _states.push_back(IGNORE);
            return;
        }
        _states.push_back(CONTROL);
        Control& container = *_containers.back();
        auto& children = container.children.mutate();
        // The pointers to this control stay valid while it is open: siblings are appended to the
        // same vector only after it has closed.
        children.emplace_back();
        Control& control = children.back();
        control.type.set(type);
        _current = &control;
        _containers.push_back(&control);
        for (int i = 0; i < attributes.getLength(); ++i)
            parseControlAttribute(control, nameOf(attributes.getLocalName(i), attributes.getQName(i)),
                                  attributes.getValue(i));
        // A control without an id attribute gets one from makeId based on its tag name.
        if (!control.id.has()) control.id.set(makeId(name));
        return;
    }
    // Every element nested in an ignored one is pushed as IGNORE too, so each endElement pops
    // exactly one state.
    case IGNORE: _states.push_back(IGNORE); return;
    default: _logger.warning("invalid XML state"); return;
    }
}

void XMLLayoutParser::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                 const Poco::XML::XMLString&) {
    flushText();
    if (_states.size() <= 1) return;   // the expat reader never closes more than it opened
    const int popped = _states.back();
    _states.pop_back();
    // An ignored element opened no container, so none is popped.
    if (popped == IGNORE) return;
    const int top = _states.back();
    // The top is LAYOUT or CONTROL only when a control has just closed; its container entry is
    // then popped, leaving its parent on top.
    if (top == LAYOUT || top == CONTROL) {
        if (!_containers.empty()) _containers.pop_back();
    } else if (top > IGNORE) {
        _logger.warning("invalid XML state");
    }
}

void XMLLayoutParser::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    // The reader may deliver one run of text in pieces (at entity references): they are joined.
    if (_states.back() == CONTROL) _text.append(ch + start, static_cast<std::size_t>(length));
}

void XMLLayoutParser::flushText() {
    if (_text.empty()) return;
    std::string text;
    // Swapped out first, so the buffer is empty however the function returns.
    text.swap(_text);
    // Whitespace-only runs such as indentation between tags are dropped, and only the first text
    // run of a control is kept.
    if (!_current || allWhiteSpace(text) || _current->text.has()) return;
    _current->text.set(toText(text));
}

void XMLLayoutParser::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}

void XMLLayoutParser::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}

void XMLLayoutParser::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}

void XMLLayoutParser::endPrefixMapping(const Poco::XML::XMLString&) {}

void XMLLayoutParser::skippedEntity(const Poco::XML::XMLString&) {}

} // namespace Quenlor
