#pragma once
// Clock: where time-based behaviour (keep-alives, dead clients, buffer expiry) reads the time, so
// tests can move it by hand.

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

namespace Quenlor {

class Clock {
public:
    virtual ~Clock();
    virtual Poco::Timestamp now() const;
};

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    Poco::Timestamp now() const override;
    void set(const Poco::Timestamp& t);
    void advanceSeconds(double seconds);

private:
    mutable Poco::FastMutex _mutex;
    Poco::Timestamp _now;
};

} // namespace Quenlor
