#pragma once
// FrameWriter: the thread of a TCP listener that writes what its peers' sockets did not take at
// once, and the frames left to it under DeferredWrites (pushes made while the scripts have more
// work waiting: the thread that runs scripts is then not the one the woken peers preempt). No
// sender ever waits for a socket. The writer writes each peer's frames in the order they were
// queued and never waits on one peer's socket: a peer whose socket is full waits in a poll until it
// takes bytes again, and is given up when its socket has taken nothing for the send timeout.

#include <Poco/Logger.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <memory>

namespace Quenlor {

class Clock;
class TCPClient;

class FrameWriter : public Poco::Runnable {
public:
    // How long a peer's socket may take nothing before the peer is shut down.
    static constexpr long SEND_TIMEOUT_SECONDS = 10;
    // How often peers whose sockets are full are checked against the send timeout.
    static constexpr long CHECK_INTERVAL_MS = 250;

    FrameWriter(Poco::Logger& logger, const Clock& clock);
    ~FrameWriter() override;

    void start();
    // Ends the thread; frames still queued are dropped with their peers.
    void stop();
    // The client has frames queued that nobody writes yet.
    void schedule(std::shared_ptr<TCPClient> client);

    void run() override;

private:
    // Ends a poll of the full sockets early: the writer then takes the queue's new pushes.
    void wake();
    void drainWakes();

    Poco::Logger& _logger;
    const Clock& _clock;
    Poco::NotificationQueue _queue;
    Poco::Thread _thread;
    std::atomic<bool> _started{false};
    std::atomic<bool> _stopped{false};
    std::atomic<bool> _polling{false};
    Poco::Net::DatagramSocket _wakeReceiver;
    Poco::Net::DatagramSocket _wakeSender;
};

} // namespace Quenlor
