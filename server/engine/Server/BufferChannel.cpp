/*
 * Holds at most _capacity messages and drops the oldest to make room for each new one; every
 * access takes _mutex, so log and the readers may run on different threads.
 */
#include "Server/BufferChannel.h"

namespace Quenlor {

// A capacity of zero is raised to 1.
BufferChannel::BufferChannel(std::size_t capacity) : _capacity(capacity ? capacity : 1) {}

void BufferChannel::log(const Poco::Message& msg) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    while (_messages.size() >= _capacity) _messages.pop_front();
    _messages.push_back(msg);
}

std::vector<Poco::Message> BufferChannel::messages() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return std::vector<Poco::Message>(_messages.begin(), _messages.end());
}

std::size_t BufferChannel::size() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _messages.size();
}

} // namespace Quenlor
