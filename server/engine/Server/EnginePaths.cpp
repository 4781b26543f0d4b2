/*
 * Works out where the engine's files live. The data folder comes from QUENLOR_DATA_DIR or the
 * platform's per-user folder and is created if possible, otherwise the program's own folder stands
 * in. compute places log, settings and custom remotes in the data folder only when it exists and
 * differs from the program folder, while the manager and bundled remotes always stay beside the
 * program.
 */
#include "Server/EnginePaths.h"

#include "platform/SystemPaths.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace Quenlor {

namespace {

std::string folderOf(const std::string& file) {
    Poco::Path p(file);
    return p.parent().toString();
}

std::string asFolder(const std::string& path) {
    Poco::Path p(path);
    p.makeDirectory();
    return p.toString();
}

} // namespace

std::string EnginePaths::dataFolderCandidate() {
    std::string explicitFolder = Poco::Environment::get("QUENLOR_DATA_DIR", "");
    // An explicit folder from the environment wins over the platform default and is given a
    // trailing separator.
    if (!explicitFolder.empty()) return asFolder(explicitFolder);
    return Platform::userDataFolder("Orvane Remote");
}

std::string EnginePaths::resolveDataFolder(const std::string& programFile, const std::string& dataFolder) {
    const std::string programFolder = folderOf(programFile);
    if (dataFolder.empty()) return programFolder;
    try {
        Poco::File(dataFolder).createDirectories();
        return asFolder(dataFolder);
    } catch (...) {
        return programFolder;
    }
}

EnginePaths EnginePaths::compute(const std::string& programFile, bool service, const std::string& dataFolder) {
    EnginePaths paths;
    const std::string programFolder = folderOf(programFile);
    const std::string data = resolveDataFolder(programFile, dataFolder);
    const bool dataExists = data != programFolder && Poco::File(data).exists();
    const std::string base = dataExists ? data : programFolder;

    paths.programFile = programFile;
    // E.g. program /opt/q/app with existing data folder /home/u/d/ as a service: log
    // /home/u/d/Service.log, custom /home/u/d/Remotes/Custom/; without one they become
    // /opt/q/Service.log and /opt/q/Custom/.
    paths.logFile = base + (service ? "Service.log" : "Server.log");
    paths.settingsFile = base + "Server.config";
    paths.managerFolder = programFolder + "Manager/";
    // The bundled remotes ship beside the program; the user's own remotes live in the data folder.
    paths.remoteFolders.push_back(programFolder + "Remotes/");
    paths.customRemotesFolder = dataExists ? data + "Remotes/Custom/" : programFolder + "Custom/";
    // dataFolder stays empty unless a separate data folder exists, which createCustomRemotesFolder
    // relies on.
    if (dataExists) paths.dataFolder = data;
    return paths;
}

} // namespace Quenlor
