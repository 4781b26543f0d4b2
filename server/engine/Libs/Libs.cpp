#include "Libs/Libs.h"

#include "Libs/LibContext.h"
#include "Libs/extension/LibExtension.h"
#include "Libs/log/LibLog.h"
#include "Libs/screen/LibScreen.h"
#include "Libs/socket/LibSocket.h"
#include "Libs/timer/LibTimer.h"

namespace Quenlor {

LibObject::LibObject(LibHost* host) : _host(host), _logger(Poco::Logger::get("Lib")) {}

LibObject::~LibObject() = default;

Libs::Libs(LibContext& context)
    : _context(context), _logger(Poco::Logger::get("Libs")), _timer(std::make_unique<LibTimer>(context.host())),
      _log(std::make_unique<LibLog>(context.host())),
      _extension(std::make_unique<LibExtension>(context.host())), _socket(std::make_unique<LibSocket>(context.host())),
      _screen(std::make_unique<LibScreen>(context.host())) {}

// Members go in reverse: the sockets are closed and their thread stopped, then the timer's pending tasks
// are cancelled and its thread stopped.
Libs::~Libs() = default;

} // namespace Quenlor
