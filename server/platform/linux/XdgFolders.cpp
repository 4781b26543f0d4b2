/*
 * Resolves standard folders on Linux from the environment, the user-dirs.dirs file and fixed
 * system paths, lists removable-media mount points as roots, expands ~ and $VAR references in
 * text, and decides which names are hidden. folder() is the hub: csidlFolder maps numeric codes
 * onto it, and it delegates to userDir, baseDir and home, which all strip trailing slashes so
 * callers can append "/name". Nothing is cached; the only stored state is the mount table path,
 * and system() hands out one shared instance built with the default table.
 */
#include "platform/linux/XdgFolders.h"

#include <Poco/Environment.h>
#include <Poco/Path.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace Quenlor::Platform {

namespace {

// A lone "/" is kept so the root stays the root; "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The cast to unsigned char keeps bytes above 127 from reaching the ctype functions as negative
// values, which is undefined.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The mount table escapes blanks and backslashes as \040, \011, \012 and \134.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash needs three characters after it, and all three must be octal digits;
        // otherwise the backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                // The digits are read in base 8, so "040" gives 32, a space, and "a\040b" becomes
                // "a b".
                out += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

} // namespace

const SystemFolders& SystemFolders::system() {
    // A function-local static is built once, on the first call, and initialised thread-safely.
    static const XdgFolders folders;
    return folders;
}

XdgFolders::XdgFolders(std::string mountsFile) : _mountsFile(std::move(mountsFile)) {}

std::string XdgFolders::home() const {
    const std::string home = Poco::Environment::get("HOME", "");
    // HOME wins when set; otherwise Poco's home lookup is used, and its trailing separator is
    // stripped.
    return withoutTrailingSlash(home.empty() ? Poco::Path::home() : home);
}

std::string XdgFolders::expand(const std::string& text) const {
    std::string out;
    std::size_t i = 0;
    // "~" alone or before a separator is the home folder, as in a shell.
    if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        out = home();
        i = 1;
    }
    while (i < text.size()) {
        const char c = text[i];
        // A "$" as the last character has no name after it and is copied literally.
        if (c != '$' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        std::size_t start = i + 1, end = start;
        bool braced = false;
        if (text[start] == '{') {
            braced = true;
            ++start;
            end = text.find('}', start);
            // An unclosed "${" or an empty "${}" keeps the "$" and resumes scanning at the next
            // character.
            if (end == std::string::npos || end == start) {
                out += c;
                ++i;
                continue;
            }
        } else {
            // A "$" followed by a digit or symbol, as in "$1" or "$-", is not a reference.
            if (!isNameStart(text[start])) {
                out += c;
                ++i;
                continue;
            }
            while (end < text.size() && isNameChar(text[end])) ++end;
        }
        const std::string name = text.substr(start, end - start);
        // For the braced form the closing "}" is consumed as well.
        const std::size_t next = braced ? end + 1 : end;
        if (Poco::Environment::has(name))
            out += Poco::Environment::get(name);
        else
            out += text.substr(i, next - i);
        i = next;
    }
    return out;
}

std::vector<std::string> XdgFolders::roots() const {
    // "/" is always the first root, even when the mount table cannot be read.
    std::vector<std::string> roots{"/"};
    std::ifstream mounts(_mountsFile);
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        // Lines with fewer than two fields are skipped; the second field is the mount point.
        if (!(fields >> device >> mountPoint)) continue;
        mountPoint = unescapeMountField(mountPoint);
        // Only mount points under /media/ or /run/media/ are taken.
        if (mountPoint.rfind("/media/", 0) != 0 && mountPoint.rfind("/run/media/", 0) != 0) continue;
        // A trailing slash is normalised so duplicates compare equal, e.g. "/media/usb\040stick"
        // becomes "/media/usb stick/".
        mountPoint = withoutTrailingSlash(mountPoint) + "/";
        bool known = false;
        // A linear scan drops repeated mount points and keeps the table's order.
        for (const std::string& root : roots) known = known || root == mountPoint;
        if (!known) roots.push_back(mountPoint);
    }
    return roots;
}

std::string XdgFolders::baseDir(const char* variable, const char* fallback) const {
    const std::string value = Poco::Environment::get(variable, "");
    // The base directory rules ignore relative values.
    if (!value.empty() && value[0] == '/') return withoutTrailingSlash(value);
    // An unset or relative value falls back to the named folder under home, e.g. home() +
    // "/.config".
    return home() + "/" + fallback;
}

std::string XdgFolders::userDir(const std::string& name) const {
    const std::string key = "XDG_" + name + "_DIR";
    std::string value;
    // user-dirs.dirs lives under the configuration base, so XDG_CONFIG_HOME moves it too; a
    // missing file reads as no lines.
    std::ifstream dirs(baseDir("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    // Every matching line overwrites value, so the last assignment in the file wins.
    while (std::getline(dirs, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        // Comparing with "=" appended keeps a key such as XDG_DESKTOP_DIR2 from matching
        // XDG_DESKTOP_DIR.
        if (line.compare(first, key.size() + 1, key + "=") != 0) continue;
        std::string v = line.substr(first + key.size() + 1);
        while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
        // Quotes are removed only when both ends carry one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        value = v;
    }
    // The environment is consulted only when the file yields no value or an empty one.
    if (value.empty()) value = Poco::Environment::get(key, "");
    // With no setting anywhere, DESKTOP defaults to ~/Desktop and every other name to home itself.
    if (value.empty()) return name == "DESKTOP" ? home() + "/Desktop" : home();
    if (value == "$HOME") return home();
    // substr(5) keeps the slash after $HOME, so "$HOME/Music" becomes home() + "/Music".
    if (value.rfind("$HOME/", 0) == 0) return withoutTrailingSlash(home() + value.substr(5));
    if (value[0] == '/') return withoutTrailingSlash(value);
    // A value that is neither $HOME-based nor absolute is taken relative to home.
    return withoutTrailingSlash(home() + "/" + value);
}

std::string XdgFolders::folder(Folder folder) const {
    switch (folder) {
    case Folder::Desktop: return userDir("DESKTOP");
    case Folder::Documents: return userDir("DOCUMENTS");
    case Folder::Music: return userDir("MUSIC");
    case Folder::Pictures: return userDir("PICTURES");
    case Folder::Videos: return userDir("VIDEOS");
    // The key is DOWNLOAD, singular, so it matches XDG_DOWNLOAD_DIR.
    case Folder::Downloads: return userDir("DOWNLOAD");
    case Folder::Templates: return userDir("TEMPLATES");
    case Folder::Public: return userDir("PUBLICSHARE");
    case Folder::Home: return home();
    case Folder::Data: return baseDir("XDG_DATA_HOME", ".local/share");
    case Folder::Config: return baseDir("XDG_CONFIG_HOME", ".config");
    case Folder::Cache: return baseDir("XDG_CACHE_HOME", ".cache");
    case Folder::Temp: {
        const std::string tmp = Poco::Environment::get("TMPDIR", "");
        // An empty or unset TMPDIR gives /tmp.
        return tmp.empty() ? "/tmp" : withoutTrailingSlash(tmp);
    }
    case Folder::Fonts: return baseDir("XDG_DATA_HOME", ".local/share") + "/fonts";
    case Folder::Applications: return baseDir("XDG_DATA_HOME", ".local/share") + "/applications";
    case Folder::Autostart: return baseDir("XDG_CONFIG_HOME", ".config") + "/autostart";
    case Folder::Trash: return baseDir("XDG_DATA_HOME", ".local/share") + "/Trash";
    case Folder::SharedApplications: return "/usr/share/applications";
    case Folder::SharedAutostart: return "/etc/xdg/autostart";
    case Folder::SharedData: return "/usr/share";
    }
    // Only reached for a value outside the listed enumerators.
    return "";
}

std::string XdgFolders::csidlFolder(int csidl) const {
    switch (csidl) {
    case 0: case 16: return folder(Folder::Desktop);           // desktop, desktopdirectory
    case 2: case 11: return folder(Folder::Applications);      // programs, startmenu
    case 5: return folder(Folder::Documents);                   // personal, mydocuments
    case 7: return folder(Folder::Autostart);                   // startup
    case 10: return folder(Folder::Trash);                      // bitbucket
    case 13: return folder(Folder::Music);                      // mymusic
    case 14: return folder(Folder::Videos);                     // myvideo
    case 20: return folder(Folder::Fonts);                      // fonts
    case 21: return folder(Folder::Templates);                  // templates
    case 22: case 23: return folder(Folder::SharedApplications); // common_startmenu, common_programs
    case 24: return folder(Folder::SharedAutostart);            // common_startup
    case 26: return folder(Folder::Config);                     // appdata
    case 28: return folder(Folder::Data);                       // local_appdata
    case 32: return folder(Folder::Cache);                      // internet_cache
    case 35: return folder(Folder::SharedData);                 // common_appdata
    case 39: return folder(Folder::Pictures);                   // mypictures
    case 40: return folder(Folder::Home);                       // profile
    case 46: return folder(Folder::Public);                     // common_documents
    default: return "";                                         // no meaning on Linux
    }
}

bool XdgFolders::isHidden(const std::string& path) const {
    // Trailing slashes are removed first, so "/a/.git/" is judged by ".git".
    const std::string trimmed = withoutTrailingSlash(path);
    const std::size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // A dot-prefixed name is hidden, but "." (size 1) and ".." are not.
    return name.size() > 1 && name[0] == '.' && name != "..";
}

} // namespace Quenlor::Platform
