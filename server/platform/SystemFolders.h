#pragma once
// SystemFolders: the user's and the system's well-known folders, the roots of the file system,
// environment references in paths and which entries count as hidden.
// Linux: the XDG user folders (~/.config/user-dirs.dirs), "/" and the removable media mounted under
// /media and /run/media, "$NAME" and "${NAME}", a leading dot; Windows: the shell's folders, the drives,
// "%NAME%", the hidden attribute.

#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

class SystemFolders {
public:
    // Folders that have a meaning on every platform.
    enum class Folder {
        Desktop, Documents, Music, Pictures, Videos, Downloads, Templates, Public,
        Home, Data, Config, Cache, Temp, Fonts, Applications, Autostart, Trash,
        SharedApplications, SharedAutostart, SharedData
    };

    virtual ~SystemFolders();

    // References to environment variables replaced by their values; unknown ones stay as written.
    virtual std::string expand(const std::string& text) const = 0;
    // The roots of the file system in the system's order, each ending with a separator.
    virtual std::vector<std::string> roots() const = 0;
    // The folder, without a trailing separator; "" when it has no meaning here.
    virtual std::string folder(Folder folder) const = 0;
    // The folder of a Windows CSIDL value, without a trailing separator; "" when it has no meaning here.
    virtual std::string csidlFolder(int csidl) const = 0;
    // Whether the entry counts as hidden (the path need not exist).
    virtual bool isHidden(const std::string& path) const = 0;

    // The folders of the running system.
    static const SystemFolders& system();
};

} // namespace Quenlor::Platform
