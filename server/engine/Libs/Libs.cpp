#include "Libs/Libs.h"

#include "Libs/LibContext.h"
#include "Libs/extension/LibExtension.h"
#include "Libs/LibInput.h"
#include "Libs/LibTasks.h"
#include "Libs/http/LibHttp.h"
#include "Libs/log/LibLog.h"
#include "Libs/screen/LibScreen.h"
#include "Libs/socket/LibSocket.h"
#include "Libs/timer/LibTimer.h"

namespace Quenlor {

LibObject::LibObject(LibHost* host) : _host(host), _logger(Poco::Logger::get("Lib")) {}

LibObject::~LibObject() = default;

Libs::Libs(LibContext& context)
    : _context(context), _logger(Poco::Logger::get("Libs")),
      _input(std::make_unique<LibInput>(context.host())), _timer(std::make_unique<LibTimer>(context.host())),
      _log(std::make_unique<LibLog>(context.host())), _http(std::make_unique<LibHttp>(context.host())),
      _extension(std::make_unique<LibExtension>(context.host())), _socket(std::make_unique<LibSocket>(context.host())),
      _screen(std::make_unique<LibScreen>(context.host())), _tasks(std::make_unique<LibTasks>(context.host())) {}

// Requests in progress are aborted rather than waited for; then members go in reverse: the task
// manager's threads end, the sockets are closed and their thread stopped, the timer's pending tasks
// are cancelled and its thread stopped with it.
Libs::~Libs() { _http->abortAll(); }

} // namespace Quenlor
