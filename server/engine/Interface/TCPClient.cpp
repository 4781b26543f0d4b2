#include "Interface/TCPClient.h"

#include "Protocol/PacketCodec.h"

#include <Poco/NObserver.h>

namespace Quenlor {

namespace {
constexpr long SEND_TIMEOUT_SECONDS = 10;
}

TCPClient::TCPClient(Poco::Net::SocketReactor& reactor, PacketKeys& keys, const Poco::Net::StreamSocket& socket, const ConnectionId& id)
    : _logger(Poco::Logger::get("TCPClient")), _socket(socket), _reactor(&reactor), _keys(keys), _id(id) {}

TCPClient::~TCPClient() {
    try {
        _socket.close();
    } catch (...) {
    }
}

void TCPClient::start() {
    if (!_reactor) return;
    _socket.setNoDelay(true);
    // A peer that stops reading must not hold every sender of this transport for ever.
    _socket.setSendTimeout(Poco::Timespan(SEND_TIMEOUT_SECONDS, 0));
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
        if (n <= 0) {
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

void TCPClient::send(const Envelope& envelope) { sendFrame(encodeFramedPacket(_keys, _id, envelope)); }

void TCPClient::sendFrame(const std::string& frame) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    const char* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
        const int n = _socket.sendBytes(p, static_cast<int>(left));
        if (n <= 0) throw Poco::IOException("connection closed while sending");
        p += n;
        left -= static_cast<std::size_t>(n);
    }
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
    // The shutdown above ends a write in progress; closing waits for it, so no other thread ever
    // writes to a descriptor number that was closed and handed out again.
    std::lock_guard<std::mutex> lock(_sendMutex);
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
