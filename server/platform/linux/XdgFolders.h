#pragma once
// XdgFolders: SystemFolders on Linux. Every call reads the environment (HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME, TMPDIR) and ~/.config/user-dirs.dirs afresh, as xdg-user-dir does.

#include "platform/SystemFolders.h"

namespace Quenlor::Platform {

class XdgFolders : public SystemFolders {
public:
    // mountsFile: the mount table read for roots().
    explicit XdgFolders(std::string mountsFile = "/proc/self/mounts");

    std::string expand(const std::string& text) const override;
    std::vector<std::string> roots() const override;
    std::string folder(Folder folder) const override;
    std::string csidlFolder(int csidl) const override;
    bool isHidden(const std::string& path) const override;

private:
    std::string home() const;
    // XDG_<name>_DIR from user-dirs.dirs, the environment, else the default of xdg-user-dir.
    std::string userDir(const std::string& name) const;
    std::string baseDir(const char* variable, const char* fallback) const;

    std::string _mountsFile;
};

} // namespace Quenlor::Platform
