#pragma once
// LayoutParser: the attribute vocabulary of layouts and the value conversions shared by the XML
// parser (layout files) and the Lua parser (tables built by scripts).

#include "Protocol/Codes.h"
#include "Protocol/Packet.h"

#include <Poco/Logger.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quenlor {

class LayoutParser {
public:
    // The code of every word a table does not know.
    static constexpr uint8_t UNKNOWN = UnknownCode;
    // The code of the control the layout element stands for.
    static constexpr uint8_t ROOT_TYPE = 20;

    // Limits on images fetched over http and https: a slow or huge answer fails the layout
    // instead of stalling the loader or filling memory.
    struct ImageLimits {
        std::size_t maxBytes = 8 * 1024 * 1024;
        Poco::Timespan timeout = Poco::Timespan(10, 0);
        int maxRedirects = 5;
    };

    // baseFolder is the remote's folder: relative image names are files in it. A path naming an
    // existing file is refused (Poco::InvalidArgumentException).
    explicit LayoutParser(const std::string& baseFolder, const std::string& loggerName = "LayoutParser");
    virtual ~LayoutParser();
    LayoutParser(const LayoutParser&) = delete;
    LayoutParser& operator=(const LayoutParser&) = delete;

    // One attribute of the layout element; unknown names are ignored.
    void parseLayoutAttribute(Layout& layout, const std::string& name, const std::string& value);
    // One attribute of a control; unknown names are ignored.
    void parseControlAttribute(Control& control, const std::string& name, const std::string& value);

    // Empty text and text that is no decimal number in 0..255 give 0.
    virtual uint8_t toByte(const std::string& value);
    // A decimal number with optional "," grouping ("1,024"); empty or malformed text gives 0.
    virtual int32_t toInt(const std::string& value);
    // Exactly "true" is true.
    virtual bool toBool(const std::string& value);
    // Not empty, not generated ("___..."), not starting with a digit, only ASCII letters, digits and "_".
    virtual bool isValidId(const std::string& value);
    // "___" + counter + "_" + elementName; the counter counts per parser.
    virtual std::string makeId(const std::string& elementName);
    // "target.name,extra,extra": a target may itself hold one "." ("Kelvary.Basic Input.press").
    virtual Action toAction(const std::string& value);
    // The text as it stands.
    virtual std::string toText(const std::string& value);
    // The bytes of an image: a URI is loaded (imageFromUri), other text is its own bytes.
    virtual std::string toImage(const std::string& value);
    virtual std::string imageFromText(const std::string& value);
    // http and https are fetched; anything else is a file inside the base folder.
    virtual std::string imageFromUri(const Poco::URI& uri);
    // "normal:#333; active:#555": pieces split at ";", each a key and a value split at ":".
    virtual Theme toTheme(const std::string& value);
    // "wrap" is 0, else toByte.
    virtual uint8_t toWeight(const std::string& value);

    // The code tables; UNKNOWN for any other word.
    static uint8_t controlType(const std::string& name);
    static uint8_t orientationCode(const std::string& name);
    static uint8_t visibilityCode(const std::string& name);
    static uint8_t textAlignCode(const std::string& name);
    static uint8_t scrollCode(const std::string& name);
    static uint8_t scaleCode(const std::string& name);
    static uint8_t iconCode(const std::string& name);

    // The folder as a full path ending with a separator.
    const std::string& baseFolder() const { return _baseFolder; }
    void setImageLimits(const ImageLimits& limits) { _imageLimits = limits; }
    const ImageLimits& imageLimits() const { return _imageLimits; }

protected:
    Poco::Logger& _logger;

private:
    std::string fetchImage(const Poco::URI& uri);
    std::string readImageFile(const std::string& path);

    std::string _baseFolder;
    int32_t _nameCounter = 0;
    ImageLimits _imageLimits;
};

} // namespace Quenlor
