#include "Interface/FrameWriter.h"

#include "Core/Clock.h"
#include "Interface/TCPClient.h"

#include <Poco/Notification.h>

#include <map>

namespace Quenlor {

namespace {

class WriteNotification : public Poco::Notification {
public:
    explicit WriteNotification(std::shared_ptr<TCPClient> client) : client(std::move(client)) {}
    std::shared_ptr<TCPClient> client;
};

class WriterStopNotification : public Poco::Notification {};

// A peer whose socket is full; written again when it takes bytes.
struct Waiting {
    std::shared_ptr<TCPClient> client;
    Poco::Timestamp lastProgress;
};

} // namespace

FrameWriter::FrameWriter(Poco::Logger& logger, const Clock& clock)
    : _logger(logger), _clock(clock), _thread("TCPWriter"), _wakeReceiver(Poco::Net::SocketAddress("127.0.0.1", 0), false) {
    _wakeReceiver.setBlocking(false);
    _wakeSender.connect(_wakeReceiver.address());
    _wakeSender.setBlocking(false);
}

FrameWriter::~FrameWriter() { stop(); }

void FrameWriter::start() {
    if (_thread.isRunning()) return;
    // A writer that ended by itself is joined before its thread starts again.
    if (_started) _thread.join();
    _stopped = false;
    _thread.start(*this);
    _started = true;
}

void FrameWriter::stop() {
    _stopped = true;
    if (_started) {
        _queue.enqueueNotification(new WriterStopNotification);
        wake();
        _thread.join();
        _started = false;
    }
    _queue.clear();
}

void FrameWriter::schedule(std::shared_ptr<TCPClient> client) {
    if (_stopped) return;
    _queue.enqueueNotification(new WriteNotification(std::move(client)));
    if (_polling) wake();
}

void FrameWriter::wake() {
    try {
        _wakeSender.sendBytes("w", 1);
    } catch (const Poco::Exception&) {
        // a full wake socket already has a wake-up waiting
    }
}

void FrameWriter::drainWakes() {
    char bytes[64];
    try {
        while (_wakeReceiver.receiveBytes(bytes, sizeof(bytes)) > 0) {
        }
    } catch (const Poco::Exception&) {
    }
}

void FrameWriter::run() {
    std::map<const TCPClient*, Waiting> waiting;
    const Poco::Timespan timeout(SEND_TIMEOUT_SECONDS, 0);

    // Writes what the socket takes. A peer that failed is shut down: the reactor then sees the end
    // of its stream and removes the connection.
    auto write = [this](TCPClient& client) {
        std::string error;
        const TCPClient::Flush result = client.flush(error);
        if (result == TCPClient::Flush::Failed) {
            _logger.error("%s: send failed: %s", client.id().toString(), error);
            client.shutdown();
        }
        return result;
    };
    // False for the stop notification.
    auto take = [&](Poco::Notification* n) {
        if (dynamic_cast<WriterStopNotification*>(n)) return false;
        if (auto* w = dynamic_cast<WriteNotification*>(n)) {
            const TCPClient::Flush result = write(*w->client);
            if (result == TCPClient::Flush::Partial || result == TCPClient::Flush::Blocked)
                waiting.emplace(w->client.get(), Waiting{w->client, _clock.now()});
        }
        return true;
    };

    for (;;) {
        try {
            if (waiting.empty()) {
                // Blocks at once: frames come here only while the other threads are busy, and
                // waiting in a yield loop would take the processor from them.
                Poco::AutoPtr<Poco::Notification> n(_queue.waitDequeueNotification());
                if (!take(n)) return;
                continue;
            }
            // Some sockets are full: wait until one takes bytes again, a new push comes, or it is time
            // to look for peers that took nothing for too long. A socket closed meanwhile is skipped.
            Poco::Net::Socket::SocketList readable{_wakeReceiver}, writable, failed;
            for (const auto& entry : waiting) writable.push_back(entry.second.client->socket());
            _polling = true;
            if (_queue.empty()) {
                try {
                    Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(CHECK_INTERVAL_MS * 1000));
                } catch (const Poco::Exception& e) {
                    _logger.error("tcp writer: " + e.displayText());
                    Poco::Thread::sleep(CHECK_INTERVAL_MS);
                }
            }
            _polling = false;
            drainWakes();
            while (Poco::AutoPtr<Poco::Notification> n = _queue.dequeueNotification())
                if (!take(n)) return;
            const Poco::Timestamp at = _clock.now();
            for (auto it = waiting.begin(); it != waiting.end();) {
                Waiting& peer = it->second;
                const TCPClient::Flush result = write(*peer.client);
                if (result == TCPClient::Flush::Done || result == TCPClient::Flush::Failed) {
                    it = waiting.erase(it);
                } else if (result == TCPClient::Flush::Partial) {
                    peer.lastProgress = at;
                    ++it;
                } else if (at - peer.lastProgress >= timeout.totalMicroseconds()) {
                    _logger.error("%s: send failed: the peer took nothing for %ld s", peer.client->id().toString(), SEND_TIMEOUT_SECONDS);
                    peer.client->abandon();
                    peer.client->shutdown();
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
        } catch (const Poco::Exception& e) {
            _logger.error("tcp writer: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error(std::string("tcp writer: ") + e.what());
        }
    }
}

} // namespace Quenlor
