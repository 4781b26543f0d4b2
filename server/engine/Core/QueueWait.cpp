#include "Core/QueueWait.h"

#include <Poco/Thread.h>

namespace Quenlor {

Poco::Notification* nextNotification(Poco::NotificationQueue& queue) {
    // A yield that gave the processor away shows the machine is busy; yielding on would only add
    // thread switches, so the wait blocks then.
    for (int i = 0; i < YIELDS_BEFORE_WAIT; ++i) {
        if (Poco::Notification* n = queue.dequeueNotification()) return n;
        const auto before = std::chrono::steady_clock::now();
        Poco::Thread::yield();
        if (std::chrono::steady_clock::now() - before > BUSY_YIELD) break;
    }
    return queue.waitDequeueNotification();
}

} // namespace Quenlor
