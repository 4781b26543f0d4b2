#pragma once
// EnginePaths: every file-system location the server uses, computed once at start.

#include <string>
#include <vector>

namespace Quenlor {

struct EnginePaths {
    std::string programFile;                  // full path of the running program
    std::string managerFolder;                // the web manager's files
    std::string logFile;                      // Server.log (Service.log for the service)
    std::string settingsFile;                 // Server.config
    std::vector<std::string> remoteFolders;   // bundled remotes, in order
    std::string customRemotesFolder;          // the user's own remotes
    std::string dataFolder;                   // the user's data folder; empty when the program folder serves

    // The data folder: QUENLOR_DATA_DIR, else the system's folder for the user's "Orvane Remote" data
    // (Linux: $XDG_DATA_HOME/Orvane Remote, else ~/.local/share/Orvane Remote); empty when none can be named.
    static std::string dataFolderCandidate();

    // Computes the paths. The data folder is created with its parents; when it cannot be named or
    // created everything that lives there moves to the program folder. All folders end with "/".
    static EnginePaths compute(const std::string& programFile, bool service, const std::string& dataFolder);

    // The data folder compute() settles on (the program folder when dataFolder cannot be created).
    static std::string resolveDataFolder(const std::string& programFile, const std::string& dataFolder);
};

} // namespace Quenlor
