#include "Remotes/Loader.h"

namespace Quenlor {

Loader::Loader(Server& server) : _server(server), _logger(Poco::Logger::get("Loader")) {}

Loader::~Loader() = default;

void Loader::loadAll(LoaderOutput&) {}

void Loader::loadPaths(const std::string&, LoaderOutput&) {}

} // namespace Quenlor
