#include "Interface/UDPInterface.h"

#include "Core/Clock.h"
#include "Interface/TransportHost.h"
#include "Protocol/PacketCodec.h"

namespace Quenlor {

UDPInterface::UDPInterface(TransportHost& host, PacketKeys& keys)
    : DatagramInterface(host, "UDPInterface", {"udp", "interfaces.udp.enable", "interfaces.udp.port", false}),
      _keys(keys) {}

UDPInterface::~UDPInterface() { stop(); }

void UDPInterface::started() {
    Poco::FastMutex::ScopedLock lock(_runLock);
    _senders.clear();
}

std::size_t UDPInterface::senderCount() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _senders.size();
}

void UDPInterface::readable() {
    char data[2048];
    Poco::Net::SocketAddress sender;
    int n = 0;
    try {
        auto s = socket();
        if (!s) return;
        n = s->receiveFrom(data, sizeof(data), sender);
    } catch (const Poco::Exception& e) {
        _logger.error("udp read exception: " + e.displayText());
        stopWorking(e.displayText());
        return;
    }
    if (n <= 0) {
        _logger.error("udp invalid data length");
        stopWorking("Invalid data length");
        return;
    }
    processDatagram(sender, data, static_cast<std::size_t>(n));
}

void UDPInterface::processDatagram(const Poco::Net::SocketAddress& sender, const char* data, std::size_t size) {
    const Poco::Timestamp now = _host.clock().now();
    std::vector<std::string> frames;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        for (auto it = _senders.begin(); it != _senders.end();) {
            if (now - it->second.lastSeen > SENDER_TIMEOUT)
                it = _senders.erase(it);
            else
                ++it;
        }
        SenderBuffer& buffer = _senders[sender];
        buffer.lastSeen = now;
        if (buffer.frames.append(data, size, frames) == FrameBuffer::Result::TooLarge) {
            _logger.error("udp frame longer than %z bytes from %s dropped", FrameBuffer::MAX_FRAME, sender.toString());
            _senders.erase(sender);
        }
    }
    // A bad frame from one sender drops that frame; the transport keeps serving everyone else.
    for (const auto& frame : frames) {
        try {
            DecodedPacket decoded = frame.empty() ? DecodedPacket() : decodePacket(_keys, frame.data(), frame.size());
            ConnectionId id = decoded.id;
            if (decoded.envelope.packet.session.has()) id = Poco::UUID(decoded.envelope.packet.session.get());
            if (id.isNull()) {
                _logger.error("udp corrupt packet");
                continue;
            }
            std::optional<Envelope> answer = _host.receiveFromConnection(id, decoded.envelope);
            if (answer) _host.sendFromInterface(id, *answer);
        } catch (const Poco::Exception& e) {
            _logger.error("udp read exception: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error("udp read exception: " + std::string(e.what()));
        }
    }
}

} // namespace Quenlor
