/*
 * Turns the name and value texts of layout and control attributes into fields of Layout and
 * Control objects. Two static tables map each attribute name to a setter, and each setter converts
 * the value with one of the parser's helpers: numbers, flags, themes, actions, name-to-code tables
 * or images. Unknown attribute names are ignored, and unknown code names give UNKNOWN or NO_ICON.
 * An image is either the bytes of a file that must lie inside the base folder, or the body of an
 * HTTP or HTTPS fetch bounded by the parser's limits on redirects, time and size.
 */
#include "Remotes/LayoutParser.h"

#include "Remotes/IconNames.h"
#include "Remotes/IntegerText.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Quenlor {

namespace {

// One read of a file or of an HTTP body goes through a stack buffer of this size.
constexpr std::size_t copyBufferSize = 8192;

// Blanks are the ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
using Poco::trim;

// Splits at every separator, keeping empty pieces ("a,,b" is three pieces).
std::vector<std::string> split(const std::string& text, char separator) {
    // Text without the separator gives one piece, and empty text gives one empty piece, so
    // pieces[0] always exists for callers.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A decimal integer with optional sign and "," grouping between digits, blanks around it allowed.
using Codes = std::unordered_map<std::string, uint8_t>;

// Exact, case-sensitive match; any other name gives LayoutParser::UNKNOWN.
uint8_t lookup(const Codes& codes, const std::string& name) {
    const auto it = codes.find(name);
    return it == codes.end() ? LayoutParser::UNKNOWN : it->second;
}

// The components of an absolute path with "." and ".." resolved; false when ".." climbs above the root.
bool normalComponents(const std::string& path, std::vector<std::string>& out) {
    // Empty pieces and "." are skipped, so "//a/./b" gives {a, b}; "/a/../b" gives {b}, while
    // "/a/../.." fails.
    out.clear();
    for (const std::string& part : split(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (out.empty()) return false;
            out.pop_back();
        } else {
            out.push_back(part);
        }
    }
    return true;
}

using LayoutSetter = void (*)(LayoutParser&, Layout&, const std::string&);
using ControlSetter = void (*)(LayoutParser&, Control&, const std::string&);

const std::unordered_map<std::string, LayoutSetter>& layoutSetters() {
    // Built once on first use; "config" is recognised but sets nothing, and the scroll setter acts
    // only if the layout's root control already exists when that attribute arrives.
    static const std::unordered_map<std::string, LayoutSetter> setters{
        {"config", [](LayoutParser&, Layout&, const std::string&) {}},
        {"orientation", [](LayoutParser&, Layout& l, const std::string& v) { l.orientation.set(LayoutParser::orientationCode(v)); }},
        {"light", [](LayoutParser& p, Layout& l, const std::string& v) { l.light.set(p.toTheme(v)); }},
        {"dark", [](LayoutParser& p, Layout& l, const std::string& v) { l.dark.set(p.toTheme(v)); }},
        {"error", [](LayoutParser& p, Layout& l, const std::string& v) { l.error.set(p.toText(v)); }},
        {"color", [](LayoutParser&, Layout& l, const std::string& v) { l.color.set(v); }},
        {"lightcolor", [](LayoutParser&, Layout& l, const std::string& v) { l.lightColor.set(v); }},
        {"darkcolor", [](LayoutParser&, Layout& l, const std::string& v) { l.darkColor.set(v); }},
        {"scroll",
         [](LayoutParser&, Layout& l, const std::string& v) {
             // Scrolling belongs to the root control; a layout without one has nothing to scroll.
             if (l.root.has()) l.root.mutate().scroll.set(LayoutParser::scrollCode(v));
         }},
        {"onlaunch", [](LayoutParser& p, Layout& l, const std::string& v) { l.onLaunch.set(p.toAction(v)); }},
        {"onvolumeup", [](LayoutParser& p, Layout& l, const std::string& v) { l.onVolumeUp.set(p.toAction(v)); }},
        {"onvolumedown", [](LayoutParser& p, Layout& l, const std::string& v) { l.onVolumeDown.set(p.toAction(v)); }},
        {"onresume", [](LayoutParser& p, Layout& l, const std::string& v) { l.onResume.set(p.toAction(v)); }},
        {"onpause", [](LayoutParser& p, Layout& l, const std::string& v) { l.onPause.set(p.toAction(v)); }},
        {"onorientation", [](LayoutParser& p, Layout& l, const std::string& v) { l.onOrientation.set(p.toAction(v)); }},
        {"ongravity", [](LayoutParser& p, Layout& l, const std::string& v) { l.onGravity.set(p.toAction(v)); }},
    };
    return setters;
}

const std::unordered_map<std::string, ControlSetter>& controlSetters() {
    // Several attribute names share one event field (onclick and onitem are spellings of ontap).
    static const ControlSetter onTap = [](LayoutParser& p, Control& c, const std::string& v) { c.onTap.set(p.toAction(v)); };
    static const ControlSetter onHold = [](LayoutParser& p, Control& c, const std::string& v) { c.onHold.set(p.toAction(v)); };
    static const ControlSetter onChange = [](LayoutParser& p, Control& c, const std::string& v) { c.onChange.set(p.toAction(v)); };
    static const ControlSetter onDown = [](LayoutParser& p, Control& c, const std::string& v) { c.onDown.set(p.toAction(v)); };
    static const ControlSetter onUp = [](LayoutParser& p, Control& c, const std::string& v) { c.onUp.set(p.toAction(v)); };
    // Captureless lambdas convert to plain function pointers, so the table holds no state and can
    // be shared by every parser.
    static const std::unordered_map<std::string, ControlSetter> setters{
        {"id", [](LayoutParser&, Control& c, const std::string& v) { c.id.set(v); }},
        {"type", [](LayoutParser&, Control& c, const std::string& v) { c.type.set(LayoutParser::controlType(v)); }},
        {"weight", [](LayoutParser& p, Control& c, const std::string& v) { c.weight.set(p.toWeight(v)); }},
        {"text", [](LayoutParser& p, Control& c, const std::string& v) { c.text.set(p.toText(v)); }},
        {"progress", [](LayoutParser& p, Control& c, const std::string& v) { c.progress.set(p.toInt(v)); }},
        {"progressmax", [](LayoutParser& p, Control& c, const std::string& v) { c.progressMax.set(p.toInt(v)); }},
        {"checked", [](LayoutParser& p, Control& c, const std::string& v) { c.checked.set(p.toBool(v)); }},
        {"multiline", [](LayoutParser& p, Control& c, const std::string& v) { c.multiLine.set(p.toBool(v)); }},
        {"textalign", [](LayoutParser&, Control& c, const std::string& v) { c.textAlign.set(LayoutParser::textAlignCode(v)); }},
        {"visibility", [](LayoutParser&, Control& c, const std::string& v) { c.visibility.set(LayoutParser::visibilityCode(v)); }},
        {"scroll", [](LayoutParser&, Control& c, const std::string& v) { c.scroll.set(LayoutParser::scrollCode(v)); }},
        {"icon", [](LayoutParser&, Control& c, const std::string& v) { c.icon.set(LayoutParser::iconCode(v)); }},
        {"image", [](LayoutParser& p, Control& c, const std::string& v) { c.image.set(p.toImage(v)); }},
        {"color", [](LayoutParser&, Control& c, const std::string& v) { c.color.set(v); }},
        {"lightcolor", [](LayoutParser&, Control& c, const std::string& v) { c.lightColor.set(v); }},
        {"darkcolor", [](LayoutParser&, Control& c, const std::string& v) { c.darkColor.set(v); }},
        {"index", [](LayoutParser& p, Control& c, const std::string& v) { c.index.set(p.toInt(v)); }},
        {"hint", [](LayoutParser& p, Control& c, const std::string& v) { c.hint.set(p.toText(v)); }},
        {"x", [](LayoutParser& p, Control& c, const std::string& v) { c.x.set(p.toInt(v)); }},
        {"y", [](LayoutParser& p, Control& c, const std::string& v) { c.y.set(p.toInt(v)); }},
        {"w", [](LayoutParser& p, Control& c, const std::string& v) { c.w.set(p.toInt(v)); }},
        {"h", [](LayoutParser& p, Control& c, const std::string& v) { c.h.set(p.toInt(v)); }},
        {"r", [](LayoutParser& p, Control& c, const std::string& v) { c.r.set(p.toInt(v)); }},
        {"light", [](LayoutParser& p, Control& c, const std::string& v) { c.light.set(p.toTheme(v)); }},
        {"dark", [](LayoutParser& p, Control& c, const std::string& v) { c.dark.set(p.toTheme(v)); }},
        {"title", [](LayoutParser& p, Control& c, const std::string& v) { c.title.set(p.toText(v)); }},
        {"scale", [](LayoutParser&, Control& c, const std::string& v) { c.scale.set(LayoutParser::scaleCode(v)); }},
        {"ontap", onTap},
        {"onclick", onTap},
        {"onitem", onTap},
        {"onhold", onHold},
        {"onlong", onHold},
        {"onchange", onChange},
        {"onprogress", onChange},
        {"ondown", onDown},
        {"onstart", onDown},
        {"onup", onUp},
        {"onstop", onUp},
        {"onflick", [](LayoutParser& p, Control& c, const std::string& v) { c.onFlick.set(p.toAction(v)); }},
        {"ondone", [](LayoutParser& p, Control& c, const std::string& v) { c.onDone.set(p.toAction(v)); }},
        {"ondoubletap", [](LayoutParser& p, Control& c, const std::string& v) { c.onDoubleTap.set(p.toAction(v)); }},
        {"ontouchstart", [](LayoutParser& p, Control& c, const std::string& v) { c.onTouchStart.set(p.toAction(v)); }},
        {"ontouchdelta", [](LayoutParser& p, Control& c, const std::string& v) { c.onTouchDelta.set(p.toAction(v)); }},
        {"ontouchabs", [](LayoutParser& p, Control& c, const std::string& v) { c.onTouchAbs.set(p.toAction(v)); }},
        {"ontouchend", [](LayoutParser& p, Control& c, const std::string& v) { c.onTouchEnd.set(p.toAction(v)); }},
        {"ontouchsize", [](LayoutParser& p, Control& c, const std::string& v) { c.onTouchSize.set(p.toAction(v)); }},
    };
    return setters;
}

// One TLS context is built on first use and shared by every HTTPS session; in Poco's constructor
// the 9 is the certificate chain depth and true loads the default certificate store.
Poco::Net::Context::Ptr clientContext() {
    // Certificates are checked against the system store; a server that fails the check fails the fetch.
    static const Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_RELAXED, 9, true);
    return context;
}

} // namespace

// After construction _baseFolder always ends in '/', which imageFromUri relies on when it appends
// a relative image name.
LayoutParser::LayoutParser(const std::string& baseFolder, const std::string& loggerName)
    : _logger(Poco::Logger::get(loggerName)) {
    // Scripts build a parser for every layout update: an absolute folder path in directory form
    // (the remote folder as the instance knows it) is taken as it is, without asking the disk.
    if (!baseFolder.empty() && baseFolder.front() == '/' && baseFolder.back() == '/') {
        _baseFolder = baseFolder;
        return;
    }
    // A relative folder is made absolute against the current directory, so "remotes/x" becomes the
    // current directory plus "remotes/x/"; a missing folder is accepted, only an existing
    // non-directory throws.
    Poco::Path path(baseFolder);
    if (!baseFolder.empty() && Poco::File(path).exists() && !Poco::File(path).isDirectory())
        throw Poco::InvalidArgumentException("layout base folder is not a directory", baseFolder);
    path.makeDirectory();
    _baseFolder = path.makeAbsolute().toString();
}

LayoutParser::~LayoutParser() = default;

// Names are matched exactly, so "OnLaunch" sets nothing; an unknown name is ignored without any
// error.
void LayoutParser::parseLayoutAttribute(Layout& layout, const std::string& name, const std::string& value) {
    const auto& setters = layoutSetters();
    const auto it = setters.find(name);
    if (it != setters.end()) it->second(*this, layout, value);
}

void LayoutParser::parseControlAttribute(Control& control, const std::string& name, const std::string& value) {
    const auto& setters = controlSetters();
    const auto it = setters.find(name);
    if (it != setters.end()) it->second(*this, control, value);
}

// Blanks around the number are allowed: " 12 " gives 12, and "256" or "abc" give 0.
uint8_t LayoutParser::toByte(const std::string& value) {
    int64_t n = 0;
    return parseInteger(trim(value), 0, 255, true, n) ? static_cast<uint8_t>(n) : 0;
}

// Any text that is not an integer within int32 range gives 0, which cannot be told apart from "0".
int32_t LayoutParser::toInt(const std::string& value) {
    int64_t n = 0;
    return parseInteger(trim(value), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), true, n)
               ? static_cast<int32_t>(n)
               : 0;
}

// Only the exact text "true" is true; "True" or " true" give false.
bool LayoutParser::toBool(const std::string& value) { return value == "true"; }

// A valid id starts with a letter or underscore and holds only ASCII letters, digits and
// underscores; "_a1" passes, "1a" fails, and any "___" prefix is held back for makeId.
bool LayoutParser::isValidId(const std::string& value) {
    if (value.empty() || value.compare(0, 3, "___") == 0) return false;
    if (value[0] >= '0' && value[0] <= '9') return false;
    for (char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The counter belongs to this parser, so ids run "___0_button", "___1_label" and so on; their
// "___" prefix makes isValidId refuse them, so they cannot clash with ids from a file.
std::string LayoutParser::makeId(const std::string& elementName) {
    return "___" + std::to_string(_nameCounter++) + "_" + elementName;
}

// The text before the first comma names the action: "play" sets only the name, "media.play" sets
// target "media" and name "play", "a.b.c" sets target "a.b" and name "c", and four or more dot
// pieces set neither.
Action LayoutParser::toAction(const std::string& value) {
    Action action;
    const std::vector<std::string> pieces = split(value, ',');
    const std::vector<std::string> parts = split(pieces[0], '.');
    if (parts.size() == 1) {
        action.name.set(parts[0]);
    } else if (parts.size() == 2) {
        action.target.set(parts[0]);
        action.name.set(parts[1]);
    } else if (parts.size() == 3) {
        action.target.set(parts[0] + "." + parts[1]);
        action.name.set(parts[2]);
    }
    // Each piece after a comma becomes one extra with an empty key, untrimmed: "x.y,1, 2" gives
    // extras "1" and " 2"; without a comma, extras stay unset.
    if (pieces.size() > 1) {
        auto& values = action.extras.mutate().values.mutate();
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            KeyValue entry;
            entry.key.set(std::string());
            entry.value.set(pieces[i]);
            values.push_back(std::move(entry));
        }
    }
    return action;
}

// Text is kept exactly, blanks included.
std::string LayoutParser::toText(const std::string& value) { return value; }

// An empty value means no image; text that Poco cannot parse as a URI is passed to imageFromText,
// and a bare name such as "pic.png" parses as a URI without a scheme and so is read as a file.
std::string LayoutParser::toImage(const std::string& value) {
    if (value.empty()) return std::string();
    Poco::URI uri;
    try {
        uri = Poco::URI(value);
    } catch (const Poco::SyntaxException&) {
        return imageFromText(value);
    }
    return imageFromUri(uri);
}

std::string LayoutParser::imageFromText(const std::string& value) { return value; }

// Only http and https are fetched; every other scheme, or none, names a file whose path comes from
// the URI.
std::string LayoutParser::imageFromUri(const Poco::URI& uri) {
    const std::string scheme = Poco::toLower(uri.getScheme());
    if (scheme == "http" || scheme == "https") return fetchImage(uri);

    // Any other image is a file of the remote: names that lead out of its folder are refused.
    const std::string name = uri.getPath();
    if (name.empty()) throw Poco::InvalidArgumentException("image names no file", uri.toString());
    // A name starting with '/' is used as it is; any other is joined to the base folder, which
    // already ends in '/'.
    const std::string full = (!name.empty() && name[0] == '/') ? name : _baseFolder + name;
    std::vector<std::string> base;
    std::vector<std::string> target;
    normalComponents(_baseFolder, base);
    // With base "/r/remote/", "img/a.png" gives /r/remote/img/a.png and passes; "../other/a.png"
    // leaves the base and "/r/remote" is the base itself, and both throw InvalidAccessException.
    if (!normalComponents(full, target) || target.size() <= base.size() ||
        !std::equal(base.begin(), base.end(), target.begin()))
        throw Poco::InvalidAccessException("image outside the remote folder", uri.toString());
    // The path is rebuilt from the resolved components, so no "." or ".." reaches the file system.
    std::string path;
    for (const std::string& part : target) path += "/" + part;
    return readImageFile(path);
}

// Reads the whole file in buffer-sized pieces with no size limit; the loop also keeps the final
// short read, where read fails at end of file but gcount is above zero.
std::string LayoutParser::readImageFile(const std::string& path) {
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    std::string bytes;
    char buffer[copyBufferSize];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) throw Poco::ReadFileException(path);
    return bytes;
}

// Each turn of the loop makes a fresh session for the current URI, so a redirect may switch
// between http and https but any other scheme throws.
std::string LayoutParser::fetchImage(const Poco::URI& start) {
    Poco::URI uri(start);
    for (int redirects = 0;; ++redirects) {
        const std::string scheme = Poco::toLower(uri.getScheme());
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (scheme == "https")
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), clientContext());
        else if (scheme == "http")
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        else
            throw Poco::InvalidArgumentException("image redirected to an unsupported address", uri.toString());
        session->setTimeout(_imageLimits.timeout);

        // getPathEtc keeps the query; an empty path becomes "/" since a request needs a target.
        std::string target = uri.getPathEtc();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);

        const int status = response.getStatus();
        // Only these redirect statuses with a Location header are followed; with maxRedirects 3,
        // three redirects are followed and a fourth throws.
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            response.has("Location")) {
            if (redirects >= _imageLimits.maxRedirects)
                throw Poco::Net::HTTPException("too many redirects fetching image", start.toString());
            // A relative Location is resolved against the address that answered, not the first
            // one.
            uri.resolve(response.get("Location"));
            continue;
        }
        if (status != Poco::Net::HTTPResponse::HTTP_OK)
            throw Poco::Net::HTTPException("could not fetch image " + uri.toString(),
                                           std::to_string(status) + " " + response.getReason());
        const std::string tooLarge = "image larger than " + std::to_string(_imageLimits.maxBytes) + " bytes";
        // A declared length over the limit fails before any body is read; the running total below
        // catches bodies sent without a length or longer than declared.
        if (response.hasContentLength() &&
            response.getContentLength64() > static_cast<Poco::Int64>(_imageLimits.maxBytes))
            throw Poco::DataException(tooLarge, uri.toString());

        std::string bytes;
        char buffer[copyBufferSize];
        for (;;) {
            in.read(buffer, sizeof(buffer));
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            // The check comes before the append, so the kept bytes never exceed maxBytes; a body
            // of exactly maxBytes is accepted.
            if (bytes.size() + static_cast<std::size_t>(got) > _imageLimits.maxBytes)
                throw Poco::DataException(tooLarge, uri.toString());
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        if (in.bad()) throw Poco::IOException("could not read image", uri.toString());
        return bytes;
    }
}

// "normal:#fff; focus:#000" sets normal to "#fff" and focus to "#000"; a piece without exactly one
// colon or with another key is skipped, and a repeated key keeps the last value.
Theme LayoutParser::toTheme(const std::string& value) {
    Theme theme;
    for (const std::string& piece : split(value, ';')) {
        const std::vector<std::string> parts = split(piece, ':');
        if (parts.size() != 2) continue;
        const std::string key = trim(parts[0]);
        const std::string text = trim(parts[1]);
        if (key == "normal")
            theme.normal.set(text);
        else if (key == "focus")
            theme.focus.set(text);
        else if (key == "active")
            theme.active.set(text);
        else if (key == "color")
            theme.color.set(text);
    }
    return theme;
}

// "wrap" gives 0, as does any text that is not an integer from 0 to 255.
uint8_t LayoutParser::toWeight(const std::string& value) { return value == "wrap" ? 0 : toByte(value); }

// Matching is exact; "grid" and "tab" share one code, and any other name gives UNKNOWN.
uint8_t LayoutParser::controlType(const std::string& name) {
    static const Codes codes{{"button", 3}, {"label", 4},   {"list", 5},    {"item", 6},   {"slider", 7},
                             {"action", 8}, {"message", 9}, {"dialog", 10}, {"input", 11}, {"orb", 12},
                             {"image", 13}, {"text", 14},   {"toggle", 15}, {"torb", 16},  {"touch", 17},
                             {"grid", 20},  {"tab", 20},    {"row", 21},    {"tabs", 22},  {"space", 23},
                             {"area", 24},  {"dpad", 25}};
    return lookup(codes, name);
}

// Only "landscape" and "portrait" are known; anything else gives UNKNOWN.
uint8_t LayoutParser::orientationCode(const std::string& name) {
    static const Codes codes{{"landscape", 0}, {"portrait", 1}};
    return lookup(codes, name);
}

// Only these three names are known; anything else gives UNKNOWN.
uint8_t LayoutParser::visibilityCode(const std::string& name) {
    static const Codes codes{{"visible", 0}, {"invisible", 4}, {"gone", 8}};
    return lookup(codes, name);
}

uint8_t LayoutParser::textAlignCode(const std::string& name) {
    static const Codes codes{{"left", 3}, {"center", 17}, {"right", 5}};
    return lookup(codes, name);
}

// Shared by the layout's scroll attribute, which applies it to the root control, and the control's
// own.
uint8_t LayoutParser::scrollCode(const std::string& name) {
    static const Codes codes{{"none", 0}, {"vertical", 1}, {"horizontal", 2}, {"both", 3}, {"stretch", 4}};
    return lookup(codes, name);
}

uint8_t LayoutParser::scaleCode(const std::string& name) {
    static const Codes codes{{"native", 0}, {"fill", 1}, {"fit", 2}, {"icon", 3}};
    return lookup(codes, name);
}

// Unknown names give IconNames::NO_ICON rather than going through lookup.
uint8_t LayoutParser::iconCode(const std::string& name) { return IconNames::code(name); }

} // namespace Quenlor
