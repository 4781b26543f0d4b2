#pragma once
// RemoteView: a loaded remote as the libraries of its running instance see it.

#include "Libs/RemoteAccess.h"
#include "Remotes/Remote.h"

namespace Quenlor {

class RemoteView : public RemoteAccess {
public:
    // folder: the folder of the instance's script, the base of relative paths and of the settings
    // file when the remote names none.
    RemoteView(RemotePtr remote, std::string folder);

    std::string id() const override;
    std::string setting(const std::string& key, const std::string& fallback) override;
    void setSetting(const std::string& key, const std::string& value) override;
    Control readControl(lua_State* L) override;
    Control propertyControl(const std::string& id, const std::string& property, const std::string& value) override;

    const RemotePtr& remote() const { return _remote; }

private:
    // The remote's settings file; "settings.prop" beside the script when the remote names none.
    std::string settingsPath() const;
    // The store follows the file when there is one.
    void reloadSettings(const std::string& path);

    RemotePtr _remote;
    std::string _folder;
};

} // namespace Quenlor
