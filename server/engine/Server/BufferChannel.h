#pragma once
// BufferChannel: keeps the most recent log messages in memory for the web manager's log view.

#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <deque>
#include <string>
#include <vector>

namespace Quenlor {

class BufferChannel : public Poco::Channel {
public:
    using Ptr = Poco::AutoPtr<BufferChannel>;
    static constexpr std::size_t DEFAULT_CAPACITY = 1000;

    explicit BufferChannel(std::size_t capacity = DEFAULT_CAPACITY);
    void log(const Poco::Message& msg) override;
    // A copy of the held messages, oldest first.
    std::vector<Poco::Message> messages() const;
    std::size_t size() const;

private:
    std::size_t _capacity;
    mutable Poco::FastMutex _mutex;
    std::deque<Poco::Message> _messages;
};

} // namespace Quenlor
