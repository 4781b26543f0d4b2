#include "Server/Manager.h"

namespace Quenlor {

Manager::Manager(Server& server) : _server(server), _logger(Poco::Logger::get("Manager")) {}

Manager::~Manager() = default;

void Manager::start() {}

void Manager::stop() {}

} // namespace Quenlor
