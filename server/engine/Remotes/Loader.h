#pragma once
// Loader: finds remote folders under the configured paths, reads each into a Remote (meta file,
// settings, script, layout, icon) and registers it. Every failure belongs to one remote: it is
// logged, recorded in the output, and loading goes on with the next folder.

#include "Remotes/LoaderOutput.h"
#include "Remotes/Remote.h"

#include <Poco/Logger.h>

#include <string>
#include <vector>

struct lua_State;

namespace Quenlor {

class EngineConfig2;
class RemoteRegistry;
class Scanner;

class Loader {
public:
    // Reads loader.paths, loader.custom and loader.disabled from config; registers into registry; tells
    // scanner the folders to watch and pauses its watchers while it reads.
    Loader(const EngineConfig2& config, RemoteRegistry& registry, Scanner& scanner);
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Loads every folder of loader.paths, then those of loader.custom, with the watchers stopped.
    void loadAll(LoaderOutput& output);
    // Loads the paths of a list separated by ";", "," or "|", with the watchers stopped.
    void loadPaths(const std::string& paths, LoaderOutput& output);
    // A folder is searched, a file is loaded as a meta file.
    void loadPath(const std::string& path, LoaderOutput& output);
    // Every "meta.prop" below the folder (".git" and ".svn" folders left out).
    void searchDirectory(const std::string& path, LoaderOutput& output);
    // Loads the remote of one meta file and registers it.
    void loadRemote(const std::string& metaPath, LoaderOutput& output);
    // Loads a registered remote again from its meta file.
    void reloadRemote(const std::string& id, LoaderOutput& output);

    // Finds a remote's file in dir: name, or defaultName when name is empty, tried first with the
    // platform's suffixes on its base name (remote_linux.lua before remote.lua). name becomes the
    // full path. True with outPath set when one exists; false when none does; throws "could not
    // find file: <path>" when the meta file named it (name not empty) and none exists.
    bool resolveRemoteFile(const std::string& dir, std::string& name, const std::string& defaultName,
                           std::string& outPath);

    // The folders of the remotes loaded so far, each once, in first-seen order (the directory
    // scanner watches them).
    std::vector<std::string> folders() const;

private:
    struct MetaResult;
    class WatcherPause;

    // The steps of loadRemote, in order.
    bool expectsFailure(const std::string& folder);
    MetaResult parseMeta(const std::string& metaPath);
    RemotePtr newRemote(const RemoteMeta& meta, const std::string& metaPath) const;
    // Settings, script, layout and icon; false (the failure reported) when one of them fails.
    bool loadFiles(const RemotePtr& remote, const std::string& folder, const std::string& metaPath,
                   bool expectedFailure, LoaderOutput& output);
    void loadSettingsFile(Remote& remote, const std::string& folder);
    void loadScriptFile(Remote& remote, const RemotePtr& shared, const std::string& folder);
    void loadLayoutFile(Remote& remote, const std::string& folder);
    void loadIconFile(Remote& remote, const std::string& folder);

    // The script runs once in an inspection state: what it detects, preloads and defines.
    bool loadScript(Remote& remote, const RemotePtr& shared, const std::string& path);
    void inspectDetect(lua_State* L, Remote& remote);
    void inspectPreload(lua_State* L, Remote& remote, const std::string& folder);
    void inspectActions(lua_State* L, Remote& remote);
    bool loadDocumentation(Remote& remote, const std::string& path);
    bool loadLayout(Remote& remote, const std::string& path, const std::string& folder);
    void searchDirectory(const std::string& path, LoaderOutput& output, std::vector<std::string>& chain);
    void loadPath(const std::string& path, LoaderOutput& output, std::vector<std::string>& chain);
    Scanner& scanner() const { return _scanner; }

    const EngineConfig2& _config;
    RemoteRegistry& _registry;
    Scanner& _scanner;
    Poco::Logger& _logger;
};

} // namespace Quenlor
