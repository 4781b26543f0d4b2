#include "Interface/StreamReactor.h"

#include "Core/QueueWait.h"

#include <Poco/Thread.h>

namespace Quenlor {

StreamReactor::StreamReactor() : _sleepingPoll(getTimeout()) {}

void StreamReactor::onBusy() {
    if (!_yielding) setTimeout(Poco::Timespan(0));
    _yielding = true;
    _yields = 0;
}

void StreamReactor::onTimeout() {
    if (!_yielding) return;
    const auto before = std::chrono::steady_clock::now();
    Poco::Thread::yield();
    // A yield that gave the processor away shows the machine is busy: sleep in poll then.
    if (++_yields >= YIELDS_BEFORE_WAIT || std::chrono::steady_clock::now() - before > BUSY_YIELD) {
        _yielding = false;
        setTimeout(_sleepingPoll);
    }
}

} // namespace Quenlor
