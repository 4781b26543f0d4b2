#include "Libs/Libs.h"

namespace Quenlor {

LibObject::LibObject(Server* server) : _server(server), _logger(Poco::Logger::get("Lib")) {}

LibObject::~LibObject() = default;

Libs::Libs(LibContext& context) : _context(context), _logger(Poco::Logger::get("Libs")) {}

Libs::~Libs() = default;

} // namespace Quenlor
