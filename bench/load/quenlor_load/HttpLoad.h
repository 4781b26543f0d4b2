#pragma once
// Browser-style clients over HTTP for quenlor_load.

#include "LoadRun.h"

namespace Quenlor::Load {

// Actions ("set" with a counter) on a loaded remote through /client/request, each timed until the
// update it pushes arrives through the client's waiting /client/event poll.
RunFigures runHttpAction(const LoadOptions& options, unsigned short httpPort);

} // namespace Quenlor::Load
