/*
 * Real clock returns the current system time; the manual clock returns a stored time that changes
 * only through set and advanceSeconds, each under its mutex.
 */
#include "Core/Clock.h"

namespace Quenlor {

Clock::~Clock() = default;

Poco::Timestamp Clock::now() const { return Poco::Timestamp(); }

Poco::Timestamp ManualClock::now() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _now;
}

void ManualClock::set(const Poco::Timestamp& t) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _now = t;
}

void ManualClock::advanceSeconds(double seconds) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // Seconds become microseconds, the Timestamp unit, truncated: 1.5 adds 1500000.
    _now += static_cast<Poco::Timestamp::TimeDiff>(seconds * 1000000.0);
}

} // namespace Quenlor
