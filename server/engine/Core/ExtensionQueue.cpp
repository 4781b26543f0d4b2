/*
 * Out-of-line destructors of the result sink and queue interfaces.
 */
#include "Core/ExtensionQueue.h"

namespace Quenlor {

ExtensionResultSink::~ExtensionResultSink() = default;

ExtensionQueue::~ExtensionQueue() = default;

} // namespace Quenlor
