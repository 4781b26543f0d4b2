/*
 * Gives the libraries of a running instance access to its loaded remote: its id, its settings, and
 * controls parsed by LuaLayoutParser relative to the script's folder. Each settings call first
 * rereads the settings file, so changes made to the file elsewhere are seen. A write is saved back
 * at once.
 */
#include "Remotes/RemoteView.h"

#include "Remotes/LuaLayoutParser.h"

#include <Poco/File.h>
#include <Poco/Path.h>

namespace Quenlor {

RemoteView::RemoteView(RemotePtr remote, std::string folder) : _remote(std::move(remote)), _folder(std::move(folder)) {}

std::string RemoteView::id() const { return _remote->id; }

std::string RemoteView::settingsPath() const {
    // A path named in the remote's meta wins over the default beside the script; with neither, the
    // empty path keeps the settings in memory only.
    if (!_remote->meta.settings.empty()) return _remote->meta.settings;
    if (_folder.empty()) return std::string();
    return Poco::Path(_folder).makeDirectory().setFileName("settings.prop").toString();
}

void RemoteView::reloadSettings(const std::string& path) {
    // A file that does not exist leaves the in-memory entries as they are instead of clearing
    // them.
    if (!path.empty() && Poco::File(path).exists()) _remote->settings.load(path);
}

std::string RemoteView::setting(const std::string& key, const std::string& fallback) {
    reloadSettings(settingsPath());
    return _remote->settings.get(key, fallback);
}

void RemoteView::setSetting(const std::string& key, const std::string& value) {
    const std::string path = settingsPath();
    // Reloading first means the one changed key is merged into what the file holds now, rather
    // than saving stale in-memory entries over it.
    reloadSettings(path);
    _remote->settings.set(key, value);
    if (!path.empty()) _remote->settings.save(path);
}

Control RemoteView::readControl(lua_State* L) {
    LuaLayoutParser parser(L, _folder);
    Control control;
    parser.parseControl(control);
    return control;
}

Control RemoteView::propertyControl(const std::string& id, const std::string& property, const std::string& value) {
    LuaLayoutParser parser(nullptr, _folder);
    Control control;
    parser.parseControlAttribute(control, property, value);
    // Set after the attribute is parsed, so the given id replaces any id that the attribute
    // parsing may have set.
    control.id.set(id);
    return control;
}

} // namespace Quenlor
