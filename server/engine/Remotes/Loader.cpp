/*
 * Finds remote folders and loads each one into the registry, reporting every outcome to a
 * LoaderOutput. loadAll and loadPaths feed paths to loadPath, which sends folders to
 * searchDirectory and files to loadRemote; searchDirectory recurses in sorted order and hands each
 * meta.prop it finds back to loadPath. loadRemote parses the meta file, skips remotes for other
 * platforms, then runs loadFiles: settings, script, layout and icon, in that order. The script
 * runs in its own Lua state that is closed afterwards; only what it reports through events.detect,
 * events.preload and the actions table is kept. WatcherPause keeps the scanner's watchers stopped
 * while loadAll or loadPaths runs.
 */
#include "Remotes/Loader.h"

#include "Config/EngineConfig2.h"
#include "Core/RemoteIds.h"
#include "Libs/LibContext.h"
#include "Libs/LuaValues.h"
#include "Remotes/IntegerText.h"
#include "Remotes/LuaLayoutParser.h"
#include "Remotes/PropertyFile.h"
#include "Remotes/RemoteId.h"
#include "Remotes/RemoteRegistry.h"
#include "Remotes/RemoteView.h"
#include "Remotes/ScriptDocumentation.h"
#include "Remotes/Scanner.h"
#include "Remotes/XMLLayoutParser.h"
#include "Scripting/Factory.h"
#include "Scripting/ScriptEnvironment.h"
#include "platform/Platform.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sstream>
#include <typeinfo>

namespace Quenlor {

namespace {

// Blanks are the ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
using Poco::trim;

// Our own failures carry their text as the message; anything else is shown with its kind.
std::string errorText(const Poco::Exception& e) {
    // The type test is exact, so subclasses such as SyntaxException or FileNotFoundException go
    // through displayText, which adds their kind, while the plain Poco::Exception built in this
    // file with a full sentence shows only that sentence.
    return typeid(e) == typeid(Poco::Exception) ? e.message() : e.displayText();
}

using Entries = PropertyFile::Entries;

// A missing key and a key with an empty value both give an empty string, so callers cannot tell
// them apart.
std::string getString(const Entries& entries, const std::string& key) {
    const auto it = entries.find(key);
    return it == entries.end() ? std::string() : it->second;
}

// The bounds passed to parseInteger are those of int32_t, although the result is written to an
// int64_t.
bool parseInt32(const std::string& text, int64_t& value) {
    return parseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), false, value);
}

// Words are compared after lowercasing, so "Yes" and "OFF" work; otherwise the text is read as a
// number, so "0" is false and "2" is true. Any other text, such as "maybe", throws a
// SyntaxException that names the key and carries the value as written. The fallback is used only
// when the key is absent.
bool getBool(const Entries& entries, const std::string& key, bool fallback) {
    const auto it = entries.find(key);
    if (it == entries.end()) return fallback;
    const std::string value = Poco::toLower(it->second);
    if (value == "true" || value == "yes" || value == "on") return true;
    if (value == "false" || value == "no" || value == "off") return false;
    int64_t n = 0;
    if (parseInt32(value, n)) return n != 0;
    throw Poco::SyntaxException("cannot convert " + key + " to boolean", it->second);
}

// The fallback applies only to an absent key; a present value that does not parse as an integer in
// the int32_t range throws instead of falling back.
int32_t getInt(const Entries& entries, const std::string& key, int32_t fallback) {
    const auto it = entries.find(key);
    if (it == entries.end()) return fallback;
    int64_t n = 0;
    if (!parseInt32(it->second, n)) throw Poco::SyntaxException("cannot convert " + key + " to integer", it->second);
    return static_cast<int32_t>(n);
}

// author.name with white space and every character outside letters, digits, "-", "." and "_"
// removed; bytes of multi-byte characters are all outside the set, so whole characters go.
std::string deriveId(const std::string& author, const std::string& name) {
    // Example: author "a b" and name "X-1 (beta)" give "a b.X-1 (beta)", which filters to
    // "ab.X-1beta".
    const std::string raw = author + "." + name;
    std::string id;
    for (char c : raw) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_')
            id += c;
    }
    return id;
}

// The file is read in binary mode so that icon bytes arrive unchanged; bad() reports a real read
// error, and an empty file gives an empty string.
std::string readWholeFile(const std::string& path) {
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw Poco::ReadFileException(path);
    return bytes.str();
}

// Used as the deleter of a unique_ptr, so the Lua state is closed on every exit from loadScript,
// including throws.
struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

// Calls the function on top of the stack with no arguments and one result; throws prefix + the Lua error.
void callForOne(lua_State* L, const std::string& prefix) {
    // On failure the error value at the top is turned into text and popped before throwing; on
    // success the one result stays on top, and the caller reads it and then pops it.
    if (lua_pcall(L, 0, 1, 0) != 0) {
        const std::string message = LuaValues::luaToText(L, -1);
        lua_pop(L, 1);
        throw Poco::Exception(prefix + message);
    }
}

// Pushes events[name] (nil when events is no table).
void pushEvent(lua_State* L, const char* name) {
    // Either branch leaves exactly one value on the stack: lua_remove drops the events table from
    // under its field. Each caller can therefore pop one value.
    lua_getfield(L, LUA_GLOBALSINDEX, "events");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

} // namespace

// When skip is set, meta holds only what parseMeta read before its platform check, including the
// id that is passed to output.skipped.
struct Loader::MetaResult {
    RemoteMeta meta;
    bool skip = false;
};

// Loaders stop the directory watchers while they read, so that their own reads trigger no reloads.
class Loader::WatcherPause {
public:
    // Stops the watchers on construction and starts them again on destruction. loadPaths is the
    // last call in loadAll, so its inner pause restarts the watchers only after all of loadAll's
    // reads are done.
    explicit WatcherPause(Loader& loader) : _loader(loader) { _loader.scanner().stopWatchers(); }
    ~WatcherPause() {
        // A destructor must not throw, since it may run during stack unwinding; a failed restart
        // is only logged.
        try {
            _loader.scanner().startWatchers();
        } catch (const Poco::Exception& e) {
            _loader._logger.warning("could not start watchers: " + e.displayText());
        }
    }
    WatcherPause(const WatcherPause&) = delete;
    WatcherPause& operator=(const WatcherPause&) = delete;

private:
    Loader& _loader;
};

Loader::Loader(const EngineConfig2& config, RemoteRegistry& registry, Scanner& scanner)
    : _config(config), _registry(registry), _scanner(scanner), _logger(Poco::Logger::get("Loader")) {}

Loader::~Loader() = default;

std::vector<std::string> Loader::folders() const { return scanner().folders(); }

// Blank loader.paths entries are skipped after trimming; loader.custom is one string of separated
// paths that loadPaths splits.
void Loader::loadAll(LoaderOutput& output) {
    WatcherPause pause(*this);
    for (const std::string& entry : _config.getStringList("loader.paths")) {
        const std::string path = trim(entry);
        if (!path.empty()) loadPath(path, output);
    }
    loadPaths(_config.getString("loader.custom"), output);
}

void Loader::loadPaths(const std::string& paths, LoaderOutput& output) {
    WatcherPause pause(*this);
    std::size_t start = 0;
    // The test uses <= so that the piece after the last separator is read. Example: "a; b,,c|"
    // gives "a", "b", "", "c" and "", and the empty pieces are skipped. An empty string makes one
    // empty piece and ends the loop.
    while (start <= paths.size()) {
        std::size_t end = paths.find_first_of(";,|", start);
        if (end == std::string::npos) end = paths.size();
        const std::string piece = trim(paths.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        try {
            // Building the Path only checks syntax; a malformed piece is logged and skipped, so it
            // does not reach loadPath.
            Poco::Path check(piece);
        } catch (const Poco::PathSyntaxException& e) {
            _logger.warning(e.displayText());
            continue;
        }
        loadPath(piece, output);
    }
}

void Loader::loadPath(const std::string& path, LoaderOutput& output) {
    std::vector<std::string> chain;
    loadPath(path, output, chain);
}

// A regular file is loaded as a meta file whatever its name. FileException, for example a denied
// permission, is logged and not rethrown; other exceptions reach the caller.
void Loader::loadPath(const std::string& path, LoaderOutput& output, std::vector<std::string>& chain) {
    try {
        Poco::File file(path);
        if (!file.exists()) {
            _logger.warning(Poco::format("path does not exist (%s)", path));
        } else if (file.isDirectory()) {
            searchDirectory(path, output, chain);
        } else if (file.isFile()) {
            loadRemote(path, output);
        } else {
            _logger.warning(Poco::format("skipping unknown path type (%s)", path));
        }
    } catch (const Poco::FileException& e) {
        _logger.warning(Poco::format("could not load path (%s): %s", path, e.displayText()));
    }
}

void Loader::searchDirectory(const std::string& path, LoaderOutput& output) {
    std::vector<std::string> chain;
    searchDirectory(path, output, chain);
}

// chain holds the canonical folders on the current descent only: a folder is pushed before its
// entries are searched and popped after. The same folder can still be reached twice through
// sibling links, but never inside itself.
void Loader::searchDirectory(const std::string& path, LoaderOutput& output, std::vector<std::string>& chain) {
    // A folder linked into itself would be searched without end: each folder once per descent.
    std::error_code ec;
    const std::string canonical = std::filesystem::canonical(path, ec).string();
    // If the canonical path cannot be computed, the loop check is skipped and nothing is pushed,
    // and the pop at the end is skipped too so the chain stays balanced.
    if (!ec) {
        if (std::find(chain.begin(), chain.end(), canonical) != chain.end()) {
            _logger.warning(Poco::format("skipping folder that contains itself (%s)", path));
            return;
        }
        chain.push_back(canonical);
    }

    std::vector<std::string> names;
    try {
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) names.push_back(it.name());
    } catch (const Poco::Exception& e) {
        _logger.warning(Poco::format("could not search directory (%s): %s", path, e.displayText()));
        // A listing that fails partway is dropped entirely, so the folder counts as empty instead
        // of being loaded half-read.
        names.clear();
    }
    // The same order on every system, so that which of two remotes with one id wins does not depend on it.
    std::sort(names.begin(), names.end());

    Poco::Path folder(path);
    folder.makeDirectory();
    for (const std::string& name : names) {
        const std::string entry = Poco::Path(folder, name).toString();
        bool directory = false;
        try {
            directory = Poco::File(entry).isDirectory();
        } catch (const Poco::Exception&) {
            directory = false;   // a dangling link is no folder
        }
        // Subfolders other than .git and .svn are searched; of the plain files only meta.prop is
        // loaded, and all others are ignored here.
        if (directory) {
            if (name != ".git" && name != ".svn") loadPath(entry, output, chain);
        } else if (name == "meta.prop") {
            loadPath(entry, output, chain);
        }
    }
    if (!ec) chain.pop_back();
}

// The name from the meta file is used, or defaultName when it is empty; an absolute name replaces
// the folder in resolve. Each platform suffix is tried before the plain name, added to the base
// name (with suffix s, layout.xml is tried as layout + s + .xml), and the first file that exists
// wins. name is overwritten with the full path found or tried. A missing named file throws, while
// a missing default file returns false, which makes the default files optional.
bool Loader::resolveRemoteFile(const std::string& dir, std::string& name, const std::string& defaultName,
                               std::string& outPath) {
    const bool named = !name.empty();
    Poco::Path base(dir);
    base.makeDirectory();
    Poco::Path file(base);
    file.resolve(Poco::Path(named ? name : defaultName));

    for (const std::string& suffix : Platform::remoteFileSuffixes()) {
        Poco::Path variant(file);
        variant.setBaseName(file.getBaseName() + suffix);
        const std::string candidate = variant.toString();
        if (Poco::File(candidate).exists()) {
            outPath = candidate;
            name = candidate;
            return true;
        }
    }
    const std::string full = file.toString();
    if (Poco::File(full).exists()) {
        outPath = full;
        name = full;
        return true;
    }
    if (named) throw Poco::Exception("could not find file: " + full);
    name = full;
    return false;
}

Loader::MetaResult Loader::parseMeta(const std::string& metaPath) {
    Entries entries;
    {
        Poco::FileInputStream in(metaPath);
        PropertyFile::read(in, entries);
    }
    MetaResult result;
    RemoteMeta& meta = result.meta;
    meta.name = getString(entries, "meta.name");
    meta.author = getString(entries, "meta.author");
    meta.id = getString(entries, "meta.id");
    // A remote needs an id, or a name and author to derive one from.
    if (meta.name.empty() && meta.id.empty()) throw Poco::Exception("missing remote name or id: " + metaPath);
    if (meta.author.empty() && meta.id.empty()) throw Poco::Exception("missing remote author or id: " + metaPath);
    if (meta.id.empty()) meta.id = deriveId(meta.author, meta.name);

    std::string message;
    // The two built-in input remotes are accepted even if checkId rejects their ids.
    if (!checkId(meta.id, message) && meta.id != BASIC_INPUT_REMOTE && meta.id != BASIC_INPUT_MULTITOUCH_REMOTE)
        throw Poco::Exception("invalid remote id (" + message + "): " + metaPath);

    meta.remote = getString(entries, "meta.remote");
    meta.layout = getString(entries, "meta.layout");
    meta.icon = getString(entries, "meta.icon");
    meta.settings = getString(entries, "meta.settings");
    meta.enabled = getBool(entries, "meta.enabled", true);
    meta.hidden = getBool(entries, "meta.hidden", false);
    meta.version = getInt(entries, "meta.version", 1);
    meta.description = getString(entries, "meta.description");
    meta.friendly = getString(entries, "meta.friendly");
    meta.url = getString(entries, "meta.url");
    meta.platform = Poco::toLower(getString(entries, "meta.platform"));

    // Platform words are matched as substrings of the lowercased value, so "windows,linux" is
    // accepted wherever "linux" is one of the words. An empty value means every platform.
    if (!meta.platform.empty()) {
        const auto& words = Platform::remotePlatformWords();
        const bool ours = std::any_of(words.begin(), words.end(),
                                      [&](const std::string& w) { return meta.platform.find(w) != std::string::npos; });
        if (!ours) {
            _logger.information(Poco::format("skipping remote for platform: %s", meta.platform));
            // The return skips the remaining fields, which keep the defaults of RemoteMeta.
            result.skip = true;
            return result;
        }
    }

    // Only the exact word "single" turns private instances off; a missing key keeps them on. Only
    // "auto" or "automatic", case-sensitive, start the remote automatically.
    meta.privateInstances = getString(entries, "meta.instance") != "single";
    const std::string start = getString(entries, "meta.start");
    meta.manualStart = !(start == "auto" || start == "automatic");
    return result;
}

bool Loader::expectsFailure(const std::string& folder) {
    // A file "test" whose first line is "failure" marks a remote that is meant not to load.
    try {
        const std::string testPath = Poco::Path(folder, "test").toString();
        if (!Poco::File(testPath).exists()) return false;
        Poco::FileInputStream in(testPath);
        std::string line;
        std::getline(in, line);
        // The carriage return is stripped, so a test file saved with CRLF line ends still matches.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line == "failure";
    } catch (const Poco::Exception& e) {
        _logger.trace(Poco::format("could not load test result: %s", e.displayText()));
        return false;
    }
}

// detected starts true, and events.detect may change it later. The loader.disabled setting can
// only turn a remote off, never on.
RemotePtr Loader::newRemote(const RemoteMeta& meta, const std::string& metaPath) const {
    auto remote = std::make_shared<Remote>();
    remote->id = meta.id;
    remote->metaPath = metaPath;
    remote->meta = meta;
    remote->info.id.set(meta.id);
    remote->info.name.set(meta.name);
    remote->info.author.set(meta.author);
    remote->info.hidden.set(meta.hidden);
    remote->info.detected.set(true);
    if (!meta.description.empty()) remote->info.description.set(meta.description);
    if (!meta.friendly.empty()) remote->info.friendlyName.set(meta.friendly);
    const auto disabled = _config.getStringList("loader.disabled");
    if (std::find(disabled.begin(), disabled.end(), meta.id) != disabled.end()) remote->meta.enabled = false;
    return remote;
}

void Loader::loadSettingsFile(Remote& remote, const std::string& folder) {
    std::string path;
    if (!resolveRemoteFile(folder, remote.meta.settings, "settings.prop", path)) return;
    try {
        remote.settings.load(path);
    } catch (const Poco::Exception&) {
        // The original error detail is dropped; only the path is reported.
        throw Poco::Exception("could not load settings file: " + path);
    }
    _logger.trace(Poco::format("loaded properties: %s", remote.id));
}

void Loader::loadScriptFile(Remote& remote, const RemotePtr& shared, const std::string& folder) {
    std::string path;
    if (!resolveRemoteFile(folder, remote.meta.remote, "remote.lua", path)) return;
    if (!loadScript(remote, shared, path)) throw Poco::Exception("could not load remote file: " + path);
    _logger.trace(Poco::format("loaded remote: %s", remote.id));
    if (loadDocumentation(remote, path))
        _logger.trace(Poco::format("loaded documentation: %s", remote.id));
    else
        _logger.trace("could not load documentation");
}

void Loader::loadLayoutFile(Remote& remote, const std::string& folder) {
    std::string path;
    if (!resolveRemoteFile(folder, remote.meta.layout, "layout.xml", path)) return;
    if (!loadLayout(remote, path, folder)) throw Poco::Exception("could not load layout file: " + path);
    remote.layout.id.set(remote.id);
    remote.meta.layout = path;
    _logger.trace(Poco::format("loaded layout: %s", remote.id));
}

void Loader::loadIconFile(Remote& remote, const std::string& folder) {
    std::string path;
    if (!resolveRemoteFile(folder, remote.meta.icon, "icon.png", path)) return;
    std::string bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const Poco::Exception&) {
        throw Poco::Exception("could not load icon file: " + path);
    }
    _logger.trace(Poco::format("loaded icon: %s", remote.id));
    // An empty icon file leaves the icon unset.
    if (!bytes.empty()) remote.info.icon.set(bytes);
}

// step turns any exception into output.failed and false, and && stops at the first failed step.
// The remote is then never put in the registry, so an earlier remote with this id stays. On
// success, a remote with no layout gets a placeholder error, and one with no script gets a
// CoreFactory.
bool Loader::loadFiles(const RemotePtr& remote, const std::string& folder, const std::string& metaPath,
                       bool expectedFailure, LoaderOutput& output) {
    // Each step fails this remote alone: a remote registered before under the same id stays.
    const auto step = [&](auto&& body) {
        try {
            body();
            return true;
        } catch (const Poco::Exception& e) {
            const std::string text = errorText(e);
            _logger.error(text);
            output.failed(remote->id, text, metaPath, expectedFailure);
        } catch (const std::exception& e) {
            _logger.error(e.what());
            output.failed(remote->id, e.what(), metaPath, expectedFailure);
        }
        return false;
    };
    const bool ok = step([&] { loadSettingsFile(*remote, folder); }) &&
                    step([&] { loadScriptFile(*remote, remote, folder); }) &&
                    step([&] { loadLayoutFile(*remote, folder); }) && step([&] { loadIconFile(*remote, folder); });
    if (!ok) return false;
    if (!remote->layout.root.has() && !remote->layout.error.has()) remote->layout.error.set("Layout not available...");
    if (!remote->factory) remote->factory = std::make_shared<CoreFactory>();
    return true;
}

void Loader::loadRemote(const std::string& metaPathIn, LoaderOutput& output) {
    // The absolute path is stored as metaPath, so reloadRemote works from any working folder.
    const std::string metaPath = Poco::Path(metaPathIn).makeAbsolute().toString();
    _logger.information(Poco::format("loading remote: %s", metaPath));
    const std::string folder = Poco::Path(metaPath).parent().toString();
    const bool expectedFailure = expectsFailure(folder);

    MetaResult parsed;
    try {
        parsed = parseMeta(metaPath);
    } catch (const Poco::Exception& e) {
        const std::string text = errorText(e);
        _logger.error(text);
        // The id may be unknown when the meta file fails, so the path stands in the id's place in
        // the report.
        output.failed(metaPath, text, metaPath, expectedFailure);
        return;
    } catch (const std::exception& e) {
        _logger.error(e.what());
        output.failed(metaPath, e.what(), metaPath, expectedFailure);
        return;
    }
    if (parsed.skip) {
        output.skipped(parsed.meta.id);
        return;
    }
    // The folder is added for watching only once the meta file has parsed and the remote is for
    // this platform, even if its other files then fail.
    scanner().addFolder(folder);

    const std::string& id = parsed.meta.id;
    const RemotePtr remote = newRemote(parsed.meta, metaPath);
    bool counted = false;
    // A new disabled remote is reported as loaded once, with false; a disabled one replacing an
    // existing entry is reported as updated. An enabled one is reported as updated if the id
    // exists, otherwise as loaded with expectedFailure. In every case it is put into the registry
    // and replaces the older entry.
    if (!parsed.meta.enabled) {
        // A remote its meta file disables is listed without reading its files.
        counted = !_registry.contains(id);
        if (counted) output.loaded(id, false);
    } else if (!loadFiles(remote, folder, metaPath, expectedFailure, output)) {
        return;
    }

    if (_registry.contains(id))
        output.updated(id);
    else if (!counted && parsed.meta.enabled)
        output.loaded(id, expectedFailure);
    _registry.put(remote);
}

void Loader::reloadRemote(const std::string& id, LoaderOutput& output) {
    const RemotePtr remote = _registry.get(id);
    if (!remote) {
        _logger.error(Poco::format("could not find remote: %s", id));
        // There is no meta path to report, so an empty one is passed.
        output.failed(id, "could not find remote: " + id, std::string(), false);
        return;
    }
    loadRemote(remote->metaPath, output);
}

// Returns false only when the file does not exist; a script that fails to load or run throws with
// the Lua message. The factory is set before the inspections run, which happen in order: detect,
// preload, actions.
bool Loader::loadScript(Remote& remote, const RemotePtr& shared, const std::string& path) {
    if (!Poco::File(path).exists()) return false;
    const std::string folder = Poco::Path(path).parent().toString();

    // The inspection state sees the remote it describes but no server: nothing it does reaches clients.
    auto context = std::make_shared<LibContext>(nullptr, std::make_shared<RemoteView>(shared, folder), Poco::UUID(),
                                                Poco::UUID(), path);
    std::unique_ptr<lua_State, StateCloser> state(luaL_newstate());   // closed before the context goes
    if (!state) throw Poco::OutOfMemoryException("could not create a Lua state");
    lua_State* L = state.get();
    // The address of the shared_ptr is handed to the state, so context must outlive the state.
    ScriptEnvironment::prepareState(L, &context, folder);

    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        const std::string message = LuaValues::luaToText(L, -1);
        throw Poco::Exception("could not load lua file: " + message);
    }
    remote.factory = std::make_shared<LuaFactory>(path);
    inspectDetect(L, remote);
    inspectPreload(L, remote, folder);
    inspectActions(L, remote);
    return true;
}

// The result follows Lua truthiness: only nil and false mark the remote as not detected, while 0
// counts as detected.
void Loader::inspectDetect(lua_State* L, Remote& remote) {
    pushEvent(L, "detect");
    if (!lua_isnil(L, -1)) {
        callForOne(L, "could not detect remote: ");
        remote.info.detected.set(lua_toboolean(L, -1) != 0);
    }
    lua_pop(L, 1);
}

void Loader::inspectPreload(lua_State* L, Remote& remote, const std::string& folder) {
    // A script may build its layout in events.preload instead of a layout file.
    pushEvent(L, "preload");
    if (!lua_isnil(L, -1)) {
        callForOne(L, "could not preload remote: ");
        // A nil result from preload leaves the layout untouched; any other value is parsed as a
        // layout by LuaLayoutParser, and a parse error is rethrown as a preload failure.
        if (!lua_isnil(L, -1)) {
            try {
                LuaLayoutParser parser(L, folder);
                parser.parseLayout(remote.layout);
            } catch (const Poco::Exception& e) {
                throw Poco::Exception("could not preload remote: " + errorText(e));
            }
        }
    }
    lua_pop(L, 1);
}

// Only string keys are taken; checking the type first also keeps lua_tolstring from turning a
// number key into a string, which would break lua_next. lua_next gives no fixed order, so the
// names are sorted. When actions is not a table, neither action list is set.
void Loader::inspectActions(lua_State* L, Remote& remote) {
    // The names of the actions table, sorted, become the remote's action list.
    lua_getfield(L, LUA_GLOBALSINDEX, "actions");
    if (lua_istable(L, -1)) {
        std::vector<std::string> names;
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* name = lua_tolstring(L, -2, &length);
                names.emplace_back(name, length);
            }
            // Pops the value and keeps the key, as lua_next needs for its next call.
            lua_pop(L, 1);
        }
        std::sort(names.begin(), names.end());
        std::vector<Action> actions;
        actions.reserve(names.size());
        for (const std::string& name : names) {
            Action action;
            action.name.set(name);
            actions.push_back(std::move(action));
        }
        remote.layout.actions.set(actions);
        remote.info.actions.set(std::move(actions));
    }
    lua_pop(L, 1);
}

// The whole script text is passed to ScriptDocumentation::apply, which edits the layout's actions
// in place; they are then copied to info so both lists match. With no actions, it returns false
// without reading the file.
bool Loader::loadDocumentation(Remote& remote, const std::string& path) {
    if (!remote.layout.actions.has() || remote.layout.actions.get().empty()) {
        _logger.trace("no actions found in remote");
        return false;
    }
    std::vector<Action>& actions = remote.layout.actions.mutate();
    ScriptDocumentation::apply(readWholeFile(path), actions);
    remote.info.actions.set(actions);
    return true;
}

// A parse error is recorded on layout.error so that the layout shows it, and then rethrown. A
// false return from parseFile passes through, and loadLayoutFile turns it into a failure.
bool Loader::loadLayout(Remote& remote, const std::string& path, const std::string& folder) {
    XMLLayoutParser parser(remote.layout, folder);
    std::string message;
    try {
        return parser.parseFile(path);
    } catch (const Poco::Exception& e) {
        message = errorText(e);
    } catch (const std::exception& e) {
        message = e.what();
    }
    remote.layout.error.set("Layout Error:\n" + message);
    throw Poco::Exception("could not load layout: " + message);
}

} // namespace Quenlor
