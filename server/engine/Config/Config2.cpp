/*
 * Keeps the settings as two JSON trees: defaults built in code and current, which load rebuilds as
 * a copy of the defaults with the file's members merged over it. Every string member named
 * "password" is decrypted on load and encrypted on save. A password that fails to decrypt is
 * blanked in current and remembered with its place and stored text, so that save can write it back
 * unchanged. save writes only the difference from the defaults, through a temporary file that is
 * then renamed. toText and updateFromText exchange the whole document with set passwords masked,
 * and updateFromText swaps the masks back before applying the change. The trees, the path and the
 * undecrypted list are guarded by _lock, and cipher calls by a separate mutex.
 */
#include "Config/Config2.h"

#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Crypto/Crypto.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Process.h>
#include <Poco/StringTokenizer.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace Quenlor {

const char* const Config2::PASSWORD_PLACEHOLDER = "7A3C2E91-5B4D-4F60-9E8A-1C2B3D4E5F60";
const char* const Config2::DEFAULT_PASSPHRASE = "2F6C19D3-A05E-4B9C-83D1-6E2A9F0C5B48";

namespace {

// Splits on dots and drops empty parts, so "a..b" and ".a.b." both give {"a","b"}. An empty key
// gives no parts, and then the helpers below address the root itself.
std::vector<std::string> splitKey(const std::string& key) {
    std::vector<std::string> parts;
    Poco::StringTokenizer tok(key, ".", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const auto& p : tok) parts.push_back(p);
    return parts;
}

// Returns null as soon as a step is not an object or lacks the member. Nothing is created along
// the way.
const Json::Value* find(const Json::Value& root, const std::string& key) {
    const Json::Value* v = &root;
    for (const auto& part : splitKey(key)) {
        if (!v->isObject() || !v->isMember(part)) return nullptr;
        v = &(*v)[part];
    }
    return v;
}

// Any non-object on the way is replaced by an empty object, and a missing member is created as
// null. For example, set("a.b", x) where a holds 5 turns a into {"b": x}.
Json::Value* findOrCreate(Json::Value& root, const std::string& key) {
    Json::Value* v = &root;
    for (const auto& part : splitKey(key)) {
        if (!v->isObject()) *v = Json::Value(Json::objectValue);
        v = &(*v)[part];
    }
    return v;
}

// Uses three-space indentation and writes UTF-8 unescaped, with a final newline.
std::string styled(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "   ";
    b["emitUTF8"] = true;
    return Json::writeString(b, v) + "\n";
}

// Visits every "password" text at any depth with its place in the document.
template <class F> void walkPlaces(Json::Value& value, std::vector<Json::Value>& place, F&& f) {
    // The place holds the path down to the member being visited. Each name or index is pushed
    // before the visit and popped after it, so the callback sees the full path.
    if (value.isObject()) {
        for (const auto& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            place.emplace_back(name);
            // A "password" member that is not a string, such as an object, is walked into like any
            // other member.
            if (name == "password" && member.isString())
                f(member, place);
            else
                walkPlaces(member, place, f);
            place.pop_back();
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            place.emplace_back(i);
            walkPlaces(value[i], place, f);
            place.pop_back();
        }
    }
}

// The value at place, or null when the document has no such place.
template <class Value> Value* at(Value& root, const std::vector<Json::Value>& place) {
    // Member names step through objects and numbers step through arrays. A missing member or an
    // index past the end gives null. As a template, it serves both const and mutable trees.
    Value* v = &root;
    for (const Json::Value& step : place) {
        if (step.isString()) {
            if (!v->isObject() || !v->isMember(step.asString())) return nullptr;
            v = &(*v)[step.asString()];
        } else {
            if (!v->isArray() || step.asUInt() >= v->size()) return nullptr;
            v = &(*v)[step.asUInt()];
        }
    }
    return v;
}

std::string placeText(const std::vector<Json::Value>& place) {
    // For example, the place {"security", "users", 0, "password"} gives
    // "security.users[0].password".
    std::string text;
    for (const Json::Value& step : place) {
        if (step.isString())
            text += (text.empty() ? "" : ".") + step.asString();
        else
            text += "[" + std::to_string(step.asUInt()) + "]";
    }
    return text;
}

// A password is text: bytes that decrypt with a wrong key (the padding matched by chance) are not.
bool looksLikeText(const std::string& text) {
    Poco::UTF8Encoding utf8;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const int size = static_cast<int>(text.size());
    // Rejects a NUL byte and any sequence that is incomplete, runs past the end, or is not legal
    // UTF-8. Empty text passes.
    for (int i = 0; i < size;) {
        if (bytes[i] == 0) return false;
        const int length = utf8.sequenceLength(bytes + i, size - i);
        if (length <= 0 || i + length > size || !Poco::UTF8Encoding::isLegal(bytes + i, length)) return false;
        i += length;
    }
    return true;
}

bool parse(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errors;
    // The error text is discarded, and only success is reported to the caller.
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

} // namespace

Config2::Config2() {
    Poco::Crypto::initializeCrypto();
    // An environment variable that is set but empty also falls back to the default passphrase.
    std::string passphrase = Poco::Environment::get("QUENLOR_CONFIG_PASSPHRASE", DEFAULT_PASSPHRASE);
    if (passphrase.empty()) passphrase = DEFAULT_PASSPHRASE;
    // The key comes from the passphrase with an empty salt, 2000 iterations and md5, so the same
    // passphrase always gives the same key. With a different passphrase, the stored passwords fail
    // to decrypt in load.
    Poco::Crypto::CipherKey key("aes-256-cbc", passphrase, "", 2000, "md5");
    _cipher = Poco::Crypto::CipherFactory::defaultFactory().createCipher(key);
}

// Pairs with initializeCrypto in the constructor.
Config2::~Config2() { Poco::Crypto::uninitializeCrypto(); }

void Config2::setFilePath(const std::string& path) {
    Poco::ScopedWriteRWLock lock(_lock);
    _filePath = path;
}

std::string Config2::filePath() const {
    Poco::ScopedReadRWLock lock(_lock);
    return _filePath;
}

// Unlike walkPlaces, this hands over the owning object and the member name, so the callback can
// replace the value through obj[name]. The member names are copied before the loop.
template <class F> void Config2::walkPasswords(Json::Value& value, F&& f) {
    if (value.isObject()) {
        for (const auto& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            if (name == "password" && member.isString())
                f(value, name, member);
            else
                walkPasswords(member, f);
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) walkPasswords(value[i], f);
    }
}

std::string Config2::encrypt(const std::string& plain) const {
    Poco::FastMutex::ScopedLock lock(_cipherMutex);
    // Uses base64 without line feeds, so a stored password stays a single JSON string. The mutex
    // serialises every use of the one cipher object.
    return _cipher->encryptString(plain, Poco::Crypto::Cipher::ENC_BASE64_NO_LF);
}

std::string Config2::decrypt(const std::string& encrypted) const {
    Poco::FastMutex::ScopedLock lock(_cipherMutex);
    return _cipher->decryptString(encrypted, Poco::Crypto::Cipher::ENC_BASE64);
}

// Recurses only where both sides hold an object. Otherwise the source replaces the target, so
// arrays are replaced whole, and members found only in target stay. For example, {a:{x:1,y:2}}
// merged with {a:{y:3}} gives {a:{x:1,y:3}}. When either side is not an object, nothing happens.
void Config2::merge(Json::Value& target, const Json::Value& source) {
    if (!source.isObject() || !target.isObject()) return;
    for (const auto& name : source.getMemberNames()) {
        const Json::Value& s = source[name];
        if (target.isMember(name) && target[name].isObject())
            merge(target[name], s);
        else
            target[name] = s;
    }
}

// Keeps only the members of changed that differ from base; members missing from changed leave no
// trace. For example, base {tcp:{port:9512,enable:true}} and changed {tcp:{port:9000,enable:true}}
// give {tcp:{port:9000}}. Arrays compare whole, so a single differing element keeps the entire
// array.
Json::Value Config2::diff(const Json::Value& base, const Json::Value& changed) {
    Json::Value out(Json::objectValue);
    if (!changed.isObject()) return out;
    for (const auto& name : changed.getMemberNames()) {
        const Json::Value& c = changed[name];
        if (base.isObject() && base.isMember(name)) {
            const Json::Value& b = base[name];
            if (b == c) continue;
            // Recurse only object into object: a default object replaced by a plain value keeps the value.
            out[name] = (b.isObject() && c.isObject()) ? diff(b, c) : c;
        } else {
            out[name] = c;
        }
    }
    return out;
}

void Config2::keepBadFile(const std::string& reason) const {
    Poco::Logger& logger = Poco::Logger::get("Config");
    const std::string bad = _filePath + ".bad";
    try {
        // Copied, not moved: the file stays where the user put it until something saves over it.
        Poco::File(_filePath).copyTo(bad);
        // When the copy fails, only a log line records it, and load carries on with the defaults.
        logger.warning("%s %s; using the defaults, the file is kept as %s", _filePath, reason, bad);
    } catch (const Poco::Exception& e) {
        logger.warning("%s %s; using the defaults (could not keep a copy: %s)", _filePath, reason, e.displayText());
    }
}

void Config2::load() {
    Poco::ScopedWriteRWLock lock(_lock);
    // Starts again from the defaults, so nothing from an earlier load or set survives a reload.
    _current = _defaults;
    _undecrypted.clear();
    std::ifstream in(_filePath, std::ios::binary);
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    // A read error also leaves the defaults, but with no .bad copy.
    if (in.bad()) return;
    Json::Value parsed;
    const std::string text = ss.str();
    if (!parse(text, parsed)) {
        // An empty file is an empty document, not a broken one.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) keepBadFile("is not valid JSON");
        return;
    }
    // Merging needs an object at the top, so valid JSON such as "[1]" or "5" changes nothing and
    // keeps no .bad copy.
    merge(_current, parsed);
    Place place;
    // The walk covers the merged tree, so passwords coming from the defaults are visited too.
    // Empty ones, as the defaults hold, are skipped by the next check.
    walkPlaces(_current, place, [this](Json::Value& v, const Place& where) {
        const std::string stored = v.asString();
        if (stored.empty()) return;
        std::string plain;
        bool ok = false;
        try {
            // Bad base64 or bad padding throws, and the throw counts as a failure. The text check
            // catches wrong-key output whose padding matched by chance.
            plain = decrypt(stored);
            ok = looksLikeText(plain);
        } catch (...) {
        }
        if (ok) {
            v = plain;
            return;
        }
        // Never usable as a password, never lost: empty here, written back as stored on save.
        v = "";
        // The place is recorded because current keeps only "" for this password.
        _undecrypted.push_back({where, stored});
        Poco::Logger::get("Config").warning(
            "the password at %s could not be decrypted (was QUENLOR_CONFIG_PASSPHRASE changed?); it counts as "
            "unset and is kept in the file as it was",
            placeText(where));
    });
}

void Config2::save() const {
    Json::Value difference;
    std::string path;
    std::vector<Undecrypted> undecrypted;
    {
        // Copies are taken under the read lock. Encryption and file writing run after it is
        // released.
        Poco::ScopedReadRWLock lock(_lock);
        difference = diff(_defaults, _current);
        path = _filePath;
        // Those still unset go back as stored; one set anew meanwhile is saved like any other.
        for (const Undecrypted& u : _undecrypted) {
            const Json::Value* now = at(_current, u.place);
            // The stored text goes back only if the place is gone or still holds "". A non-empty
            // value means the password was set again since load.
            if (!now || (now->isString() && now->asString().empty())) undecrypted.push_back(u);
        }
    }
    // The check comes after the snapshot, so an empty path fails before anything is written.
    if (path.empty()) throw Poco::InvalidAccessException("no settings file set");
    walkPasswords(difference, [this](Json::Value& obj, const std::string& name, Json::Value& v) {
        const std::string text = v.asString();
        if (text.empty()) return;
        try {
            // When encryption throws, an empty password is written in place of the plain text.
            obj[name] = encrypt(text);
        } catch (...) {
            obj[name] = "";
        }
    });
    // An undecrypted password reads "", which equals the default, so the difference usually leaves
    // it out. For security.password, when nothing else in "security" differs, at fails, the parent
    // {"security"} is created, and "password" is set under it.
    for (const Undecrypted& u : undecrypted) {
        // The place may lie inside an array the difference holds whole, or below objects it left out.
        Json::Value* target = at(difference, u.place);
        if (!target) {
            Place parent(u.place.begin(), u.place.end() - 1);
            Json::Value* owner = at(difference, parent);
            // Missing owners are created only along member names. A place through an array index
            // needs that array in the difference already, and that happens when the array differs
            // from its default.
            if (!owner && std::all_of(parent.begin(), parent.end(), [](const Json::Value& s) { return s.isString(); })) {
                owner = &difference;
                for (const Json::Value& step : parent) owner = &(*owner)[step.asString()];
            }
            // The last step is always a member name, because walkPlaces reports only object
            // members named "password".
            if (owner && owner->isObject()) target = &(*owner)[u.place.back().asString()];
        }
        if (target) *target = u.stored;
    }
    // A crash while writing must never leave half a settings file: write a temporary file, then rename.
    const std::string temp = path + ".tmp" + std::to_string(Poco::Process::id());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) throw Poco::CreateFileException(temp);
        out << styled(difference);
        out.flush();
        // On a write failure, the temporary file is removed and the old settings file stays
        // untouched.
        if (!out) {
            out.close();
            Poco::File(temp).remove();
            throw Poco::WriteFileException(temp);
        }
    }
    Poco::File(temp).renameTo(path);
}

std::string Config2::toText() const {
    Json::Value document;
    {
        Poco::ScopedReadRWLock lock(_lock);
        document = _defaults;
        // Merging current over the defaults restores default members that remove() took out of
        // current.
        merge(document, _current);
    }
    walkPasswords(document, [](Json::Value& obj, const std::string& name, Json::Value& v) {
        // Only non-empty passwords are masked. An unset one stays "", so the manager can tell set
        // from unset.
        if (!v.asString().empty()) obj[name] = PASSWORD_PLACEHOLDER;
    });
    return styled(document);
}

namespace {

const Json::Value* sameUser(const Json::Value& element, const Json::Value& current) {
    // Returns the first element of current whose username equals this element's string username.
    // It returns null when the element has no string username. The caller passes current only when
    // it is an array.
    if (!element.isObject() || !element.isMember("username") || !element["username"].isString()) return nullptr;
    for (const Json::Value& candidate : current)
        if (candidate.isObject() && candidate.isMember("username") && candidate["username"] == element["username"])
            return &candidate;
    return nullptr;
}

// Replaces every placeholder password in the parsed document with the value at the same place in
// current (same member names), so a document sent back unchanged keeps every password, also those of
// array elements such as security.users. An array element with a user name takes the stored element
// of the same user name, wherever it stands, so removing or reordering users hands no one another
// user's password; other elements take the one at the same index. Placeholders with no stored
// counterpart are dropped.
void restorePlaceholders(Json::Value& parsed, const Json::Value* current) {
    if (parsed.isObject()) {
        for (const auto& name : parsed.getMemberNames()) {
            Json::Value& member = parsed[name];
            const Json::Value* counterpart =
                (current && current->isObject() && current->isMember(name)) ? &(*current)[name] : nullptr;
            // A placeholder becomes the stored string. With no stored string, the member is
            // dropped, so the difference skips it and current keeps what it has.
            if (name == "password" && member.isString() && member.asString() == Config2::PASSWORD_PLACEHOLDER) {
                if (counterpart && counterpart->isString())
                    member = *counterpart;
                else
                    parsed.removeMember(name);
            } else {
                restorePlaceholders(member, counterpart);
            }
        }
    } else if (parsed.isArray()) {
        for (Json::ArrayIndex i = 0; i < parsed.size(); ++i) {
            const bool array = current && current->isArray();
            const Json::Value* counterpart = nullptr;
            // Any element with a "username" member is matched by name only. A non-string name
            // therefore gets no counterpart, not the one at the same index.
            if (array && parsed[i].isObject() && parsed[i].isMember("username"))
                counterpart = sameUser(parsed[i], *current);
            else if (array && i < current->size())
                counterpart = &(*current)[i];
            restorePlaceholders(parsed[i], counterpart);
        }
    }
}

} // namespace

bool Config2::updateFromText(const std::string& text) {
    Json::Value parsed;
    if (!parse(text, parsed)) return false;
    Json::Value difference;
    {
        Poco::ScopedWriteRWLock lock(_lock);
        // Placeholders are restored before the diff, so an unchanged masked password compares
        // equal and is not applied.
        restorePlaceholders(parsed, &_current);
        difference = diff(_current, parsed);
        // Only the changed members are applied, and members missing from the text stay. For
        // example, {"interfaces":{"tcp":{"port":9000}}} changes only that port. Valid JSON that is
        // not an object gives an empty difference and still returns true.
        merge(_current, difference);
    }
    // Called after the lock is released, so an override can call the getters.
    changed(difference);
    return true;
}

// The default does nothing; derived classes override it to react.
void Config2::changed(const Json::Value&) {}

void Config2::resetToDefaults() {
    Poco::ScopedWriteRWLock lock(_lock);
    _current = _defaults;
}

Json::Value Config2::get(const std::string& key) const {
    Poco::ScopedReadRWLock lock(_lock);
    const Json::Value* v = find(_current, key);
    return v ? *v : Json::Value();
}

void Config2::set(const std::string& key, const Json::Value& value) {
    Poco::ScopedWriteRWLock lock(_lock);
    *findOrCreate(_current, key) = value;
}

void Config2::remove(const std::string& key) {
    Poco::ScopedWriteRWLock lock(_lock);
    auto parts = splitKey(key);
    // An empty key, or a path that is not there, leaves current unchanged.
    if (parts.empty()) return;
    const std::string last = parts.back();
    parts.pop_back();
    Json::Value* v = &_current;
    for (const auto& part : parts) {
        if (!v->isObject() || !v->isMember(part)) return;
        v = &(*v)[part];
    }
    if (v->isObject()) v->removeMember(last);
}

void Config2::setDefault(const std::string& key, const Json::Value& value) {
    Poco::ScopedWriteRWLock lock(_lock);
    Json::Value* d = findOrCreate(_defaults, key);
    // Both trees are distinct, so d remains valid while current is searched.
    const Json::Value* c = find(_current, key);
    // Current follows only when it lacks the key or still holds the old default. For example, with
    // default port 9512 and the user's 9000, setDefault 9600 keeps 9000. A current value still at
    // 9512 becomes 9600.
    if (!c || *c == *d) *findOrCreate(_current, key) = value;
    *d = value;
}

bool Config2::getBool(const std::string& key, bool fallback) const {
    Json::Value v = get(key);
    if (v.isBool()) return v.asBool();
    // Numbers count as true when non-zero. Strings such as "true" fall back.
    if (v.isNumeric()) return v.asDouble() != 0;
    return fallback;
}

int Config2::getInt(const std::string& key, int fallback) const {
    Json::Value v = get(key);
    try {
        // Doubles are truncated, so 2.7 gives 2. A value outside the int range throws in the
        // conversion and yields the fallback.
        if (v.isNumeric() || v.isBool()) return v.asInt();
    } catch (const std::exception&) {
    }
    return fallback;
}

int64_t Config2::getInt64(const std::string& key, int64_t fallback) const {
    Json::Value v = get(key);
    try {
        if (v.isNumeric() || v.isBool()) return v.asInt64();
    } catch (const std::exception&) {
    }
    return fallback;
}

std::string Config2::getString(const std::string& key, const std::string& fallback) const {
    Json::Value v = get(key);
    if (v.isString()) return v.asString();
    // Bools and numbers are turned into text, so true gives "true" and 9512 gives "9512". Null,
    // arrays and objects fall back.
    if (v.isBool() || v.isNumeric()) return v.asString();
    return fallback;
}

std::vector<std::string> Config2::getStringList(const std::string& key) const {
    std::vector<std::string> out;
    Json::Value v = get(key);
    if (!v.isArray()) return out;
    // Non-string elements are skipped, so ["a", 1, "b"] gives {"a", "b"}.
    for (const auto& e : v)
        if (e.isString()) out.push_back(e.asString());
    return out;
}

Json::Value Config2::defaults() const {
    Poco::ScopedReadRWLock lock(_lock);
    return _defaults;
}

Json::Value Config2::current() const {
    Poco::ScopedReadRWLock lock(_lock);
    return _current;
}

} // namespace Quenlor
