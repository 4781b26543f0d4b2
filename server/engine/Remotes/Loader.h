#pragma once
// Loader: finds remote folders under the configured paths and registers them.

#include "Remotes/LoaderOutput.h"

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class Loader {
public:
    explicit Loader(Server& server);
    ~Loader();
    // Loads every folder of loader.paths, then loader.custom.
    void loadAll(LoaderOutput& output);
    // Loads the folders of a list separated by ";", "," or "|".
    void loadPaths(const std::string& paths, LoaderOutput& output);

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
