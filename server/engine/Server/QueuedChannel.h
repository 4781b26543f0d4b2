#pragma once
// QueuedChannel: hands log messages to a thread of its own that formats and writes them, so the
// threads that log every request (transports, event loop) never wait for the file.

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Quenlor {

class QueuedChannel : public Poco::Channel {
public:
    explicit QueuedChannel(Poco::Channel::Ptr target);

    void open() override;
    // Writes out everything queued, then ends the thread.
    void close() override;
    void log(const Poco::Message& msg) override;
    // Returns once every message logged before the call has been written.
    void flush();

protected:
    ~QueuedChannel() override;

private:
    void run();

    Poco::Channel::Ptr _target;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<Poco::Message> _queue;
    static constexpr std::size_t WAKE_AT = 256;       // queued messages that wake the writer at once
    static constexpr int WRITE_INTERVAL_MS = 20;      // otherwise it writes this often
    bool _writing = false;
    bool _flushing = false;
    bool _waitingForWork = false;
    bool _stop = false;
    std::thread _thread;
};

} // namespace Quenlor
