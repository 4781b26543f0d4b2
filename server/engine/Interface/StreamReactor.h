#pragma once
// StreamReactor: the socket reactor of a TCP listener. After a round of events it polls again
// without sleeping for a few yields, as the queue workers do: under a stream of requests the next
// one is usually a moment away, and a reactor asleep in poll must be woken by every peer that
// writes. Nothing here observes timeout notifications, so an empty poll does not visit every
// peer's handlers.

#include <Poco/Net/SocketReactor.h>

#include <chrono>

namespace Quenlor {

class StreamReactor : public Poco::Net::SocketReactor {
public:
    StreamReactor();

protected:
    void onBusy() override;
    void onTimeout() override;

private:
    const Poco::Timespan _sleepingPoll;   // how long a waiting reactor sleeps before it looks at its stop flag
    bool _yielding = false;
    int _yields = 0;
};

} // namespace Quenlor
