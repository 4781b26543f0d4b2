// The XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart)
// that session managers run at login. Written to a temporary file beside it, then renamed.

#include "platform/AutoStart.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <fstream>

namespace Quenlor::Platform {

namespace {

// A desktop entry's Exec argument: in double quotes, with ", `, $ and \ escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class XdgAutoStart : public AutoStart {
public:
    explicit XdgAutoStart(std::string configFolder) {
        // An empty argument falls back to XDG_CONFIG_HOME, then to the home folder;
        // Poco::Path::home() ends in a separator, so ".config" is appended directly.
        if (configFolder.empty()) configFolder = Poco::Environment::get("XDG_CONFIG_HOME", "");
        if (configFolder.empty()) configFolder = Poco::Path::home() + ".config";
        // forDirectory keeps the last component of configFolder as a folder, so the relative path
        // resolves inside it rather than beside it.
        _file = Poco::Path(Poco::Path::forDirectory(configFolder), Poco::Path("autostart/quenlor.desktop")).toString();
    }

    void update(bool enabled, const std::string& programFile) override {
        Poco::File file(_file);
        if (!enabled) {
            // Disabling with no entry present is not an error.
            if (file.exists()) file.remove();
            return;
        }
        // The autostart folder may not exist yet on a fresh account.
        Poco::File(Poco::Path(_file).parent()).createDirectories();
        const std::string temporary = _file + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Orvane Remote\n"
                   "Comment=Orvane Remote server in the tray\n"
                << "Exec=" << quoted(programFile) << "\n"
                << "Terminal=false\n"
                   "X-GNOME-Autostart-enabled=true\n";
            // Closing inside the block flushes before the check, so a failed write is caught and
            // throws before any rename.
            out.close();
            if (!out) throw Poco::WriteFileException(temporary);
        }
        // The rename replaces an existing entry at _file.
        Poco::File(temporary).renameTo(_file);
    }

    std::string location() const override { return _file; }

private:
    std::string _file;
};

} // namespace

std::unique_ptr<AutoStart> AutoStart::create(const std::string& configFolder) { return std::make_unique<XdgAutoStart>(configFolder); }

} // namespace Quenlor::Platform
