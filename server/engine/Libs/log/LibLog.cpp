/*
 * Each instance's log state refers to the Poco logger named LibLog.
 */
#include "Libs/log/LibLog.h"

namespace Quenlor {

LibLog::LibLog(LibHost* host) : LibObject(host), _scriptLogger(Poco::Logger::get("LibLog")) {}

} // namespace Quenlor
