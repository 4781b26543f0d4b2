#include "Server/Router.h"

namespace Quenlor {

Router::Router(Server& server) : _server(server), _logger(Poco::Logger::get("Router")) {}

Router::~Router() = default;

void Router::start() {}

void Router::stop() {}

} // namespace Quenlor
