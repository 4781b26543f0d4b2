#pragma once
// XMLLayoutParser: reads a layout file (the "layout" element with the controls inside it) into a
// Layout, as a SAX content handler.

#include "Remotes/LayoutParser.h"

#include <Poco/SAX/ContentHandler.h>

#include <istream>
#include <string>
#include <vector>

namespace Quenlor {

class XMLLayoutParser : public LayoutParser, public Poco::XML::ContentHandler {
public:
    // Where the parser stands: before the layout element, inside it, inside a control, or inside
    // an element it ignores (with everything in it).
    enum State { START = 0, LAYOUT = 1, CONTROL = 2, IGNORE = 3 };

    XMLLayoutParser(Layout& layout, const std::string& baseFolder);
    ~XMLLayoutParser() override;

    // Parses a layout file: false when it cannot be opened; XML errors and failed conversions
    // (an image that cannot be loaded) throw.
    bool parseFile(const std::string& path);
    void parseString(const std::string& xml);
    void parseStream(std::istream& in, const std::string& systemId = std::string());

    // Backslash escapes: "\\", "\n", "\r", "\t"; any other escape is dropped with a warning.
    std::string toText(const std::string& value) override;

    void setDocumentLocator(const Poco::XML::Locator* locator) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

private:
    // Gives the character data gathered since the last tag to the most recently opened control.
    void flushText();

    Layout& _layout;
    std::vector<int> _states;
    std::vector<Control*> _containers;
    // The most recently opened control: valid until the next control is appended, and text is
    // always handed over before that.
    Control* _current = nullptr;
    std::string _text;
};

} // namespace Quenlor
