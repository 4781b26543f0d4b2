#include "Interface/TCPClient.h"

#include "Interface/FrameWriter.h"
#include "Protocol/PacketCodec.h"

#include <Poco/NObserver.h>
#include <Poco/Net/SocketDefs.h>

#include <algorithm>
#include <climits>

namespace Quenlor {

namespace {

// Writes what the socket takes at once: the byte count, or 0 when it takes nothing now.
std::size_t sendSome(Poco::Net::StreamSocket& socket, const char* data, std::size_t length) {
    try {
        const int n = socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    } catch (const Poco::IOException& e) {
        if (e.code() == POCO_EWOULDBLOCK || e.code() == POCO_EAGAIN) return 0;
        throw;
    }
}

} // namespace

TCPClient::TCPClient(Poco::Net::SocketReactor& reactor, PacketKeys& keys, const Poco::Net::StreamSocket& socket, const ConnectionId& id,
                     std::shared_ptr<FrameWriter> writer)
    : _logger(Poco::Logger::get("TCPClient")), _socket(socket), _reactor(&reactor), _writer(std::move(writer)), _keys(keys), _id(id) {}

TCPClient::~TCPClient() {
    try {
        _socket.close();
    } catch (...) {
    }
}

void TCPClient::start() {
    if (!_reactor) return;
    _socket.setNoDelay(true);
    // Nobody waits on this socket: the reactor reads what poll announced, and writes go as far as
    // the socket takes them, the rest waiting in the queue for the writer.
    _socket.setBlocking(false);
    _reactor->addEventHandler(_socket, Poco::NObserver<TCPClient, Poco::Net::ReadableNotification>(*this, &TCPClient::onReadable));
    _reactor->addEventHandler(_socket, Poco::NObserver<TCPClient, Poco::Net::ShutdownNotification>(*this, &TCPClient::onShutdown));
}

void TCPClient::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    auto self = shared_from_this();   // the stopped handler may drop the last other reference
    if (!_reactor) return;
    std::vector<std::string> frames;
    try {
        char data[8192];
        const int n = _socket.receiveBytes(data, sizeof(data));
        if (n < 0) return;   // nothing to read after all
        if (n == 0) {
            stop();
            return;
        }
        if (_buffer.append(data, static_cast<std::size_t>(n), frames) == FrameBuffer::Result::TooLarge) {
            _logger.error("%s: frame longer than %z bytes, closing", _id.toString(), FrameBuffer::MAX_FRAME);
            close();
            return;
        }
        for (const auto& frame : frames) {
            // A zero-length frame is a packet without fields: nothing to answer, nothing wrong.
            DecodedPacket decoded = frame.empty() ? DecodedPacket() : decodePacket(_keys, frame.data(), frame.size());
            TCPClientReceivedEventArgs args{_id, std::move(decoded.envelope)};
            received.notify(this, args);
            if (!_reactor) return;   // stopped while handling
        }
    } catch (const Poco::Exception& e) {
        _logger.error("%s: %s", _id.toString(), e.displayText());
        stop();
    } catch (const std::exception& e) {
        _logger.error("%s: %s", _id.toString(), std::string(e.what()));
        stop();
    }
}

void TCPClient::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    auto self = shared_from_this();
    close();
}

void TCPClient::send(const Envelope& envelope) { write(encodeFramedPacket(_keys, _id, envelope)); }

void TCPClient::post(std::string frame) { queue(std::move(frame), false); }

void TCPClient::write(std::string frame) { queue(std::move(frame), true); }

void TCPClient::queue(std::string frame, bool writeNow) {
    bool schedule = false;
    bool overflow = false;
    {
        std::lock_guard<std::mutex> lock(_sendMutex);
        if (!_writable) return;
        std::size_t written = 0;
        if (writeNow && _queue.empty()) {
            while (written < frame.size()) {
                const std::size_t n = sendSome(_socket, frame.data() + written, frame.size() - written);
                if (n == 0) break;
                written += n;
            }
            if (written == frame.size()) return;
        }
        if (_queuedBytes + frame.size() > MAX_QUEUED_BYTES) {
            dropQueue();
            _writable = false;
            overflow = true;
        } else {
            // An empty queue means the writer is not on this peer yet; otherwise it is.
            schedule = _queue.empty();
            if (schedule) _frontWritten = written;
            _queuedBytes += frame.size();
            _queue.push_back(std::move(frame));
        }
    }
    if (overflow) {
        _logger.error("%s: send failed: more than %z bytes wait for the peer", _id.toString(), MAX_QUEUED_BYTES);
        shutdown();
    } else if (schedule) {
        _writer->schedule(shared_from_this());
    }
}

bool TCPClient::writeQueued(std::size_t& written) {
    written = 0;
    while (!_queue.empty()) {
        const std::string& front = _queue.front();
        const std::size_t n = sendSome(_socket, front.data() + _frontWritten, front.size() - _frontWritten);
        if (n == 0) return false;
        written += n;
        _frontWritten += n;
        if (_frontWritten == front.size()) {
            _queuedBytes -= front.size();
            _frontWritten = 0;
            _queue.pop_front();
        }
    }
    return true;
}

void TCPClient::dropQueue() {
    _queue.clear();
    _queuedBytes = 0;
    _frontWritten = 0;
}

TCPClient::Flush TCPClient::flush(std::string& error) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    if (!_writable) {
        dropQueue();
        return Flush::Done;
    }
    try {
        std::size_t written = 0;
        if (writeQueued(written)) return Flush::Done;
        return written > 0 ? Flush::Partial : Flush::Blocked;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
    } catch (const std::exception& e) {
        error = e.what();
    }
    dropQueue();
    _writable = false;
    return Flush::Failed;
}

void TCPClient::abandon() {
    std::lock_guard<std::mutex> lock(_sendMutex);
    dropQueue();
    _writable = false;
}

void TCPClient::shutdown() {
    try {
        _socket.shutdown();
    } catch (...) {
    }
}

void TCPClient::close() {
    auto self = shared_from_this();
    try {
        _socket.shutdown();
    } catch (...) {
    }
    // Unregister while the descriptor is still open: the reactor's poll set finds it by descriptor.
    stop();
    // Closing waits for a write in progress and ends all later ones, so no other thread ever
    // writes to a descriptor number that was closed and handed out again.
    std::lock_guard<std::mutex> lock(_sendMutex);
    dropQueue();
    _writable = false;
    try {
        _socket.close();
    } catch (...) {
    }
}

void TCPClient::stop() {
    if (!_reactor) return;
    Poco::Net::SocketReactor* reactor = _reactor;
    _reactor = nullptr;
    reactor->removeEventHandler(_socket, Poco::NObserver<TCPClient, Poco::Net::ReadableNotification>(*this, &TCPClient::onReadable));
    reactor->removeEventHandler(_socket, Poco::NObserver<TCPClient, Poco::Net::ShutdownNotification>(*this, &TCPClient::onShutdown));
    TCPClientStoppedEventArgs args{_id};
    stopped.notify(this, args);
}

} // namespace Quenlor
