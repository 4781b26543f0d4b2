#pragma once
// The wait of every queue worker (router, event loop) and of the TCP reactor: under a stream of
// requests the next one is usually a moment away, so a few yields find it without the sleep and
// wake-up a blocking wait costs on both sides.

#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

#include <chrono>

namespace Quenlor {

// Dequeues the next notification, yielding a few times before it blocks; a yield that takes
// longer than BUSY_YIELD (another thread ran meanwhile) ends the yielding at once.
Poco::Notification* nextNotification(Poco::NotificationQueue& queue);
constexpr int YIELDS_BEFORE_WAIT = 200;
constexpr std::chrono::microseconds BUSY_YIELD{10};

} // namespace Quenlor
