// The fs library: the remote's locations, path arithmetic, tests and attributes, copying, moving and
// deleting, folder listings, whole-file reads and writes, and the well-known folders.

#include "Libs/LibContext.h"
#include "Libs/LibHost.h"
#include "Libs/Libraries.h"
#include "Libs/LuaFunction.h"
#include "Libs/LuaValues.h"
#include "platform/SystemFolders.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Random.h>
#include <Poco/TemporaryFile.h>
#include <Poco/UTF8String.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace Quenlor {

namespace {

using Platform::SystemFolders;
using Folder = SystemFolders::Folder;

// Every expansion, hiddenness test and special-folder lookup in this library goes through this one
// platform folder service.
const SystemFolders& folders() { return SystemFolders::system(); }

// Keeps the exact length so embedded zero bytes survive; luaL_checklstring raises a Lua error for
// an argument that is neither a string nor a number.
std::string checkText(lua_State* L, int index) {
    std::size_t length = 0;
    const char* data = luaL_checklstring(L, index, &length);
    return std::string(data, length);
}

void pushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// Builds a Lua array with keys 1..n in the vector's order, preallocating n array slots; an empty
// vector gives an empty table.
void pushList(lua_State* L, const std::vector<std::string>& items) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    int index = 0;
    for (const std::string& item : items) {
        pushText(L, item);
        lua_rawseti(L, -2, ++index);
    }
}

// Only a forward slash counts as a separator here; a path ending in a backslash is not treated as
// a folder.
bool endsWithSeparator(const std::string& path) { return !path.empty() && path.back() == '/'; }

// Adds one trailing slash unless there is one; "" stays "", so combining onto an empty base keeps
// the result relative. Example: "a/b" gives "a/b/", "a/" is unchanged.
std::string asFolder(const std::string& path) { return path.empty() || endsWithSeparator(path) ? path : path + "/"; }

// Strips every trailing slash but keeps a lone "/", so the root survives: "a//" becomes "a", "/"
// stays "/".
std::string withoutSeparator(std::string path) {
    while (path.size() > 1 && endsWithSeparator(path)) path.pop_back();
    return path;
}

// The remote folder (ending with a separator), or "" in a state without context.
std::string remoteFolder(lua_State* L) {
    // LibContext::fromState is consulted only when the global "context" holds userdata; otherwise
    // relative paths are joined to "" and stay relative to the process's working folder.
    lua_getfield(L, LUA_GLOBALSINDEX, "context");
    const bool hasContext = lua_isuserdata(L, -1);
    lua_pop(L, 1);
    return hasContext ? LibContext::fromState(L)->remoteFolder() : std::string();
}

// Environment references expanded; an absolute result stands, anything else is taken from the remote folder.
std::string resolve(lua_State* L, const std::string& text) {
    const std::string expanded = folders().expand(text);
    // Example: with remote folder "/srv/app/", the text "data/x.txt" resolves to
    // "/srv/app/data/x.txt", while "/tmp/x" is returned as is.
    if (Poco::Path(expanded).isAbsolute()) return expanded;
    return remoteFolder(L) + text;
}

std::string resolveArgument(lua_State* L, int index) { return resolve(L, checkText(L, index)); }

// The last element: the file name, or the last folder's name for a folder path.
std::string lastElement(const std::string& resolved) {
    // Example: "/a/b/" trims to "/a/b" and gives "b"; "/" gives ""; "file" has no slash and is
    // returned whole.
    const std::string trimmed = withoutSeparator(resolved);
    if (trimmed == "/") return "";
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string fileNameOf(const std::string& resolved) {
    // Unlike lastElement, a trailing separator means there is no file name, so "/a/b/" gives ""
    // and the callers treat the path as a folder.
    if (endsWithSeparator(resolved)) return "";
    const std::size_t slash = resolved.rfind('/');
    return slash == std::string::npos ? resolved : resolved.substr(slash + 1);
}

void requireExisting(const std::string& path) {
    // Raises Poco::FileNotFoundException naming the path, so the script gets a not-found error
    // before any open or test is tried.
    if (!Poco::File(path).exists()) throw Poco::FileNotFoundException(path);
}

// A temporary name beside target, so the final rename never crosses a file system.
std::string temporaryBeside(const std::string& target) {
    // A freshly seeded generator on each call gives a random suffix, so two writers of the same
    // target are unlikely to pick one temp name. Example shape: "/d/f.txt" gives "/d/.f.txt.tmp"
    // followed by digits, in the same folder.
    Poco::Random random;
    random.seed();
    const Poco::Path path(target);
    Poco::Path temp(path.parent());
    temp.setFileName("." + path.getFileName() + ".tmp" + std::to_string(random.next()));
    return temp.toString();
}

// What a replaced file keeps: its permissions; a link is written through to the file it names.
std::string replaceTarget(const std::string& target) {
    // A symbolic link is resolved with weakly_canonical, so a write or copy replaces the file it
    // names rather than the link. If resolving fails, the link path is used; any other path,
    // including a missing one, is returned unchanged.
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        const auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) return resolved.string();
    }
    return target;
}

// Copies the existing target's permission bits onto the temp file before the rename, so a replaced
// file does not take the defaults of a new file. A missing target or any error leaves the temp
// file's permissions as created.
void keepPermissions(const std::string& from, const std::string& to) {
    std::error_code error;
    const auto status = std::filesystem::status(from, error);
    if (!error && std::filesystem::exists(status))
        std::filesystem::permissions(to, status.permissions(), std::filesystem::perm_options::replace, error);
}

// Replaces target by a file holding data: written beside it, then renamed over it.
void writeWhole(const std::string& path, const std::string& data) {
    // Order: follow a link, refuse a folder, write the temp file, carry over permissions, then
    // rename; the rename is the only step that touches the target itself.
    const std::string target = replaceTarget(path);
    if (Poco::File(target).exists() && Poco::File(target).isDirectory()) throw Poco::FileExistsException("a folder has that name", target);
    const std::string temp = temporaryBeside(target);
    try {
        {
            // The inner scope closes the stream before permissions are set and the file is
            // renamed, so the rename moves a complete, closed file.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) throw Poco::CreateFileException(target);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            out.flush();
            // Tested after flush, so a failed write or a failed flush both raise
            // WriteFileException.
            if (!out) throw Poco::WriteFileException(target);
        }
        keepPermissions(target, temp);
        Poco::File(temp).renameTo(target);
    } catch (...) {
        // On any failure the partial temp file is removed, errors from that removal are ignored,
        // and the original exception is rethrown; the target is left as it was.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

void appendTo(const std::string& path, const std::string& data) {
    // Opens in append mode, which creates a missing file; there is no temp file, so the data goes
    // straight into the existing file.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw Poco::OpenFileException(path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) throw Poco::WriteFileException(path);
}

std::string readWhole(const std::string& path) {
    requireExisting(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Poco::OpenFileException(path);
    std::string data;
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Only bad() counts as an error; eof and fail are the normal way the loop ends.
    if (in.bad()) throw Poco::ReadFileException(path);
    return data;
}

void copyFile(const std::string& source, const std::string& target) {
    // Uses the same temp-beside-then-rename scheme as writeWhole, so a failed copy leaves no
    // half-written destination, and a link at target is followed.
    const std::string destination = replaceTarget(target);
    const std::string temp = temporaryBeside(destination);
    try {
        Poco::File(source).copyTo(temp);
        Poco::File(temp).renameTo(destination);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

void copyEntry(const std::string& source, const std::string& target) {
    // Recursive: a file goes through copyFile, while a folder is created at target (parents
    // included) and each entry is copied into it under the same name.
    Poco::File file(source);
    if (!file.isDirectory()) {
        copyFile(source, target);
        return;
    }
    Poco::File(target).createDirectories();
    for (Poco::DirectoryIterator it(source), end; it != end; ++it)
        copyEntry(asFolder(source) + it.name(), asFolder(target) + it.name());
}

// Where copy and move put the source: inside target when it is a folder or ends with a separator.
std::string destinationFor(const std::string& source, const std::string& target) {
    // Example: copy("a.txt", "out/") creates out/ and gives "out/a.txt"; copying "dir" onto an
    // existing folder "keep" gives "keep/dir"; any other target is the exact destination name. A
    // missing source fails first.
    requireExisting(source);
    Poco::File targetFile(target);
    if (endsWithSeparator(target) || (targetFile.exists() && targetFile.isDirectory())) {
        targetFile.createDirectories();
        return asFolder(target) + lastElement(source);
    }
    return target;
}

void refuseCopyIntoItself(const std::string& source, const std::string& destination) {
    // Both paths are made absolute and end with a slash, so "/a/b" counts as inside "/a/b" and
    // above "/a/b/c", but not above "/a/bc". Only a folder source is checked.
    const std::string from = asFolder(Poco::Path(withoutSeparator(source)).absolute().toString());
    const std::string to = asFolder(Poco::Path(withoutSeparator(destination)).absolute().toString());
    if (Poco::File(source).isDirectory() && to.compare(0, from.size(), from) == 0)
        throw Poco::InvalidArgumentException("cannot copy a folder into itself", source);
}

int remotefile(lua_State* L) {
    const auto context = LibContext::fromState(L);
    // The script path is made absolute against the process working folder when it is relative.
    pushText(L, Poco::Path(context->scriptPath()).absolute().toString());
    return 1;
}

int remotedir(lua_State* L) {
    pushText(L, remoteFolder(L));
    return 1;
}

int workingdir(lua_State* L) {
    // asFolder guarantees the trailing separator that the other folder getters also return.
    pushText(L, asFolder(Poco::Path::current()));
    return 1;
}

int homedir(lua_State* L) {
    pushText(L, asFolder(folders().folder(Folder::Home)));
    return 1;
}

int appdir(lua_State* L) {
    const auto context = LibContext::fromState(L);
    // Falls back to the working folder when the context has no host.
    pushText(L, asFolder(context->host() ? context->host()->programFolder() : Poco::Path::current()));
    return 1;
}

enum class Filter { Files, Folders, All };

int listing(lua_State* L, Filter filter) {
    // Argument 1 is the folder and argument 2, when true, includes hidden entries. The results are
    // full paths (folder plus name), sorted byte-wise. A failure of the iterator itself, such as a
    // missing folder, is not caught here.
    const std::string folder = asFolder(resolveArgument(L, 1));
    const bool hidden = lua_toboolean(L, 2) != 0;
    std::vector<std::string> entries;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        const std::string path = folder + it.name();
        try {
            const Poco::File entry(path);
            // Skips an entry that vanished between listing and testing.
            if (!entry.exists()) continue;
            if (!hidden && folders().isHidden(path)) continue;
            if (filter == Filter::Files && !entry.isFile()) continue;
            if (filter == Filter::Folders && !entry.isDirectory()) continue;
        } catch (const Poco::Exception&) {
            continue;   // an entry that cannot be tested is left out
        }
        entries.push_back(path);
    }
    std::sort(entries.begin(), entries.end());
    pushList(L, entries);
    return 1;
}

int files(lua_State* L) { return listing(L, Filter::Files); }
int dirs(lua_State* L) { return listing(L, Filter::Folders); }
int list(lua_State* L) { return listing(L, Filter::All); }

int parent(lua_State* L) {
    // Example: "/a/b/c.txt" gives "/a/b/", "/a/b/" trims to "/a/b" and gives "/a/", and "/" gives
    // "/"; a path with no slash gives "".
    const std::string trimmed = withoutSeparator(resolveArgument(L, 1));
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        pushText(L, "");
    else
        pushText(L, trimmed.substr(0, slash + 1));
    return 1;
}

int name(lua_State* L) {
    const std::string resolved = resolveArgument(L, 1);
    const std::string file = fileNameOf(resolved);
    if (file.empty()) {
        pushText(L, lastElement(resolved));
        return 1;
    }
    // Only the last extension goes: "/d/archive.tar.gz" gives "archive.tar". A folder path such as
    // "/d/sub.v2/" gives "sub.v2" unchanged, dots included.
    const std::size_t dot = file.rfind('.');
    pushText(L, dot == std::string::npos ? file : file.substr(0, dot));
    return 1;
}

int fullname(lua_State* L) {
    pushText(L, lastElement(resolveArgument(L, 1)));
    return 1;
}

int extension(lua_State* L) {
    const std::string file = fileNameOf(resolveArgument(L, 1));
    const std::size_t dot = file.rfind('.');
    // The text after the last dot of the file name: "a.tar.gz" gives "gz", and a folder path or a
    // name without a dot gives "".
    pushText(L, dot == std::string::npos ? std::string() : file.substr(dot + 1));
    return 1;
}

// combine(path, part, ...): each part appended as the last element, exactly as written.
int combine(lua_State* L) {
    // Parts are not resolved, so the result is relative when the first part is. Example:
    // combine("a", "b/", "c") gives "a/b/c", and combine("", "x") gives "x".
    std::string path = checkText(L, 1);
    const int top = lua_gettop(L);
    for (int i = 2; i <= top; ++i) path = asFolder(path) + checkText(L, i);
    pushText(L, path);
    return 1;
}

int absolute(lua_State* L) {
    const std::string resolved = resolveArgument(L, 1);
    // The resolved path is already absolute whenever there is a remote folder; otherwise it is
    // made absolute against the working folder.
    pushText(L, Poco::Path(resolved).isAbsolute() ? resolved : Poco::Path(resolved).absolute().toString());
    return 1;
}

int temp(lua_State* L) {
    // Only a unique name is produced; no file is created.
    pushText(L, Poco::TemporaryFile::tempName());
    return 1;
}

int exists(lua_State* L) {
    lua_pushboolean(L, Poco::File(resolveArgument(L, 1)).exists());
    return 1;
}

int copy(lua_State* L) {
    const std::string source = resolveArgument(L, 1);
    // destinationFor may create the target folder before the into-itself check runs.
    const std::string destination = destinationFor(source, resolveArgument(L, 2));
    refuseCopyIntoItself(source, destination);
    copyEntry(source, destination);
    return 0;
}

int move(lua_State* L) {
    const std::string source = resolveArgument(L, 1);
    const std::string destination = destinationFor(source, resolveArgument(L, 2));
    refuseCopyIntoItself(source, destination);
    // One rename is tried only when the destination does not exist yet, with trailing slashes
    // removed from the source; otherwise, or if the rename fails, the source is copied and then
    // deleted recursively.
    if (!Poco::File(destination).exists()) {
        // One rename where the file system allows it; across file systems a copy, then the source goes.
        std::error_code error;
        std::filesystem::rename(withoutSeparator(source), destination, error);
        if (!error) return 0;
    }
    copyEntry(source, destination);
    Poco::File(source).remove(true);
    return 0;
}

int rename(lua_State* L) {
    const std::string source = resolveArgument(L, 1);
    const std::string target = resolveArgument(L, 2);
    // No destination rules apply here: the target is the new full name, never a folder to move
    // into.
    Poco::File(source).renameTo(target);
    return 0;
}

int remove(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    // A missing path is not an error; argument 2 must be true to delete a folder that has entries.
    const bool recursive = lua_toboolean(L, 2) != 0;
    Poco::File file(path);
    if (file.exists()) file.remove(recursive);
    return 0;
}

int path(lua_State* L) {
    pushText(L, resolveArgument(L, 1));
    return 1;
}

int createdir(lua_State* L) {
    // Needs the parent to exist already; createdirs below also creates every missing parent.
    Poco::File(resolveArgument(L, 1)).createDirectory();
    return 0;
}

int createdirs(lua_State* L) {
    Poco::File(resolveArgument(L, 1)).createDirectories();
    return 0;
}

int createfile(lua_State* L) {
    // Creates the file only if it is missing; nothing is returned to the script either way.
    Poco::File(resolveArgument(L, 1)).createFile();
    return 0;
}

int expand(lua_State* L) {
    // Expands environment references only, without resolving against the remote folder.
    pushText(L, folders().expand(checkText(L, 1)));
    return 1;
}

int roots(lua_State* L) {
    pushList(L, folders().roots());
    return 1;
}

int isfile(lua_State* L) {
    lua_pushboolean(L, Poco::File(resolveArgument(L, 1)).isFile());
    return 1;
}

int isdir(lua_State* L) {
    lua_pushboolean(L, Poco::File(resolveArgument(L, 1)).isDirectory());
    return 1;
}

int ishidden(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    // A missing path raises not-found rather than returning false.
    requireExisting(path);
    lua_pushboolean(L, folders().isHidden(path));
    return 1;
}

int size(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Poco::File(resolveArgument(L, 1)).getSize()));
    return 1;
}

int created(lua_State* L) {
    // Whole seconds since the epoch: microseconds divided by 1000000, truncated.
    lua_pushnumber(L, static_cast<lua_Number>(Poco::File(resolveArgument(L, 1)).created().epochMicroseconds() / 1000000));
    return 1;
}

int modified(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(Poco::File(resolveArgument(L, 1)).getLastModified().epochMicroseconds() / 1000000));
    return 1;
}

int read(lua_State* L) {
    pushText(L, readWhole(resolveArgument(L, 1)));
    return 1;
}

// Every line ending ("\r\n", "\r", "\n") ends a line; a last line ending adds no empty line.
int readlines(lua_State* L) {
    // Example: "a\r\nb\rc\n" gives {"a","b","c"}, and "a\n\nb" gives {"a","","b"}.
    const std::string data = readWhole(resolveArgument(L, 1));
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Skips the "\n" of a "\r\n" pair so the pair ends only one line.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    pushList(L, lines);
    return 1;
}

int write(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    // Argument 2 is turned into text by LuaValues::luaToText; the file is then replaced through a
    // temp file.
    writeWhole(path, LuaValues::luaToText(L, 2));
    return 0;
}

int append(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    appendTo(path, LuaValues::luaToText(L, 2));
    return 0;
}

// The values of the table in the last argument, each followed by "\r\n", in the table's order.
std::string linesText(lua_State* L) {
    std::string text;
    const int top = lua_gettop(L);
    // Only with at least two arguments and a table as the last one; otherwise "" results, so
    // writelines leaves an empty file and appendlines adds nothing. Example: {"a","b"} gives
    // "a\r\nb\r\n".
    if (top < 2 || !lua_istable(L, top)) return text;
    lua_pushnil(L);
    while (lua_next(L, top) != 0) {
        text += LuaValues::luaToText(L, -1);
        text += "\r\n";
        // Pops the value and keeps the key on the stack, as lua_next needs to continue the
        // traversal.
        lua_pop(L, 1);
    }
    return text;
}

int writelines(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    writeWhole(path, linesText(L));
    return 0;
}

int appendlines(lua_State* L) {
    const std::string path = resolveArgument(L, 1);
    appendTo(path, linesText(L));
    return 0;
}

// The special-folder names and their CSIDL values; "mydocuments" is the documents folder (5).
const std::map<std::string, int>& csidlNames() {
    // Built once, on first use, from an array whose positions are the values.
    static const std::map<std::string, int> names = [] {
        static const char* const ordered[] = {
            "desktop", "internet", "programs", "controls", "printers", "personal", "favorites", "startup", "recent",
            "sendto", "bitbucket", "startmenu", "mydocuments", "mymusic", "myvideo", nullptr, "desktopdirectory",
            "drives", "network", "nethood", "fonts", "templates", "common_startmenu", "common_programs",
            "common_startup", "common_desktopdirectory", "appdata", "printhood", "local_appdata", "altstartup",
            "common_altstartup", "common_favorites", "internet_cache", "cookies", "history", "common_appdata",
            "windows", "system", "program_files", "mypictures", "profile", "systemx86", "program_filesx86",
            "program_files_common", "program_files_commonx86", "common_templates", "common_documents",
            "common_admintools", "admintools", "connections", nullptr, nullptr, nullptr, "common_music",
            "common_pictures", "common_video", "resources", "resources_localized", "common_oem_links", "cdburn_area",
            nullptr, "computersnearme"};
        std::map<std::string, int> map;
        // Each non-null slot maps its name to its index, and a null slot leaves that number
        // unnamed. Example: "desktop" gets 0 and "desktopdirectory" gets 16.
        for (int value = 0; value < static_cast<int>(sizeof ordered / sizeof ordered[0]); ++value)
            if (ordered[value]) map[ordered[value]] = value;
        // "mydocuments" stands at index 12 in the array, so this assignment replaces that value
        // with 5.
        map["mydocuments"] = 5;
        return map;
    }();
    return names;
}

// Names of folders every platform has.
const std::map<std::string, Folder>& folderNames() {
    static const std::map<std::string, Folder> names{
        {"desktop", Folder::Desktop},     {"documents", Folder::Documents}, {"music", Folder::Music},
        {"pictures", Folder::Pictures},   {"videos", Folder::Videos},       {"downloads", Folder::Downloads},
        {"templates", Folder::Templates}, {"public", Folder::Public},       {"home", Folder::Home},
        {"data", Folder::Data},           {"config", Folder::Config},       {"cache", Folder::Cache},
        {"temp", Folder::Temp}};
    return names;
}

int special(lua_State* L) {
    // A number goes straight to csidlFolder. A name is lower-cased and tried against the portable
    // names first, then, with any "csidl_" prefix removed, against the CSIDL table. So "desktop"
    // gives Folder::Desktop, while "CSIDL_DESKTOP" gives CSIDL value 0.
    if (lua_type(L, 1) == LUA_TNUMBER) {
        pushText(L, folders().csidlFolder(static_cast<int>(luaL_checkinteger(L, 1))));
        return 1;
    }
    const std::string requested = Poco::UTF8::toLower(checkText(L, 1));
    const auto folder = folderNames().find(requested);
    if (folder != folderNames().end()) {
        pushText(L, folders().folder(folder->second));
        return 1;
    }
    std::string plain = requested;
    if (plain.compare(0, 6, "csidl_") == 0) plain = plain.substr(6);
    const auto csidl = csidlNames().find(plain);
    // An unknown name raises NotFoundException rather than returning nil.
    if (csidl == csidlNames().end()) throw Poco::NotFoundException("no special folder is named", requested);
    pushText(L, folders().csidlFolder(csidl->second));
    return 1;
}

} // namespace

int openFs(lua_State* L) {
    // Each function is wrapped by luaEntry; the script name "delete" maps to remove. luaL_register
    // with a null name fills the table just created on top of the stack.
    static const luaL_Reg functions[] = {
        {"remotefile", &luaEntry<&remotefile>}, {"remotedir", &luaEntry<&remotedir>},
        {"workingdir", &luaEntry<&workingdir>}, {"homedir", &luaEntry<&homedir>},
        {"appdir", &luaEntry<&appdir>},         {"files", &luaEntry<&files>},
        {"dirs", &luaEntry<&dirs>},             {"list", &luaEntry<&list>},
        {"parent", &luaEntry<&parent>},         {"name", &luaEntry<&name>},
        {"fullname", &luaEntry<&fullname>},     {"extension", &luaEntry<&extension>},
        {"combine", &luaEntry<&combine>},       {"absolute", &luaEntry<&absolute>},
        {"temp", &luaEntry<&temp>},             {"exists", &luaEntry<&exists>},
        {"copy", &luaEntry<&copy>},             {"move", &luaEntry<&move>},
        {"rename", &luaEntry<&rename>},         {"delete", &luaEntry<&remove>},
        {"path", &luaEntry<&path>},             {"createdir", &luaEntry<&createdir>},
        {"createdirs", &luaEntry<&createdirs>}, {"createfile", &luaEntry<&createfile>},
        {"expand", &luaEntry<&expand>},         {"roots", &luaEntry<&roots>},
        {"isfile", &luaEntry<&isfile>},         {"isdir", &luaEntry<&isdir>},
        {"ishidden", &luaEntry<&ishidden>},     {"size", &luaEntry<&size>},
        {"created", &luaEntry<&created>},       {"modified", &luaEntry<&modified>},
        {"read", &luaEntry<&read>},             {"readlines", &luaEntry<&readlines>},
        {"write", &luaEntry<&write>},           {"writelines", &luaEntry<&writelines>},
        {"append", &luaEntry<&append>},         {"appendlines", &luaEntry<&appendlines>},
        {"special", &luaEntry<&special>},       {nullptr, nullptr},
    };
    lua_newtable(L);
    luaL_register(L, nullptr, functions);
    return 1;
}

} // namespace Quenlor
