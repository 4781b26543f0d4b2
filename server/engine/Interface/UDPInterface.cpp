#include "Interface/UDPInterface.h"

#include "Config/EngineConfig2.h"
#include "Protocol/PacketCodec.h"
#include "Server/Clock.h"
#include "Server/Manager.h"
#include "Server/Server.h"

#include <Poco/NObserver.h>
#include <Poco/UUIDGenerator.h>

namespace Quenlor {

namespace {
// A waiting reactor does not notice a wake-up: stop() sends its socket one byte, which no sender's
// frame and no probe can be mistaken for, and the poll timeout bounds the wait otherwise.
constexpr long REACTOR_TIMEOUT_US = 250000;
}

UDPInterface::UDPInterface(Server& owner, PacketKeys& keys) : Interface(owner), _logger(Poco::Logger::get("UDPInterface")), _keys(keys) {}

UDPInterface::~UDPInterface() {
    stop();
    joinStoppedThread();
}

void UDPInterface::joinStoppedThread() {
    // After the transport stopped working its reactor thread ended on its own; collect it.
    std::shared_ptr<Poco::Thread> thread;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        thread = _thread;
    }
    if (thread && Poco::Thread::current() == thread.get()) return;
    if (thread) thread->join();
    if (state() == InterfaceState::Started) return;
    unregister();
    Poco::FastMutex::ScopedLock lock(_runLock);
    _reactor.reset();
    _thread.reset();
    if (_socket) _socket->close();
    _socket.reset();
}

bool UDPInterface::start() {
    if (state() == InterfaceState::Started) return true;
    joinStoppedThread();
    if (!_owner.config().getBool("interfaces.udp.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    try {
        // Built outside the run lock, which the reactor's handlers take.
        const auto port = static_cast<unsigned short>(_owner.config().getInt("interfaces.udp.port", 9512));
        auto socket = std::make_shared<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), false);
        auto reactor = std::make_shared<Poco::Net::SocketReactor>(Poco::Timespan(0, REACTOR_TIMEOUT_US));
        auto thread = std::make_shared<Poco::Thread>("UDPReactor");
        {
            Poco::FastMutex::ScopedLock lock(_runLock);
            _socket = socket;
            _reactor = reactor;
            _thread = thread;
            _senders.clear();
        }
        reactor->addEventHandler(*socket, Poco::NObserver<UDPInterface, Poco::Net::ReadableNotification>(*this, &UDPInterface::onReadable));
        reactor->addEventHandler(*socket, Poco::NObserver<UDPInterface, Poco::Net::ShutdownNotification>(*this, &UDPInterface::onShutdown));
        thread->start(*reactor);
        setState(InterfaceState::Started);
        _logger.information("started udp interface on port %d", static_cast<int>(socket->address().port()));
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error("udp exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        return false;
    }
}

unsigned short UDPInterface::port() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _socket ? _socket->address().port() : 0;
}

std::size_t UDPInterface::senderCount() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _senders.size();
}

void UDPInterface::nudge() {
    try {
        unsigned short port = 0;
        {
            Poco::FastMutex::ScopedLock lock(_runLock);
            if (_socket) port = _socket->address().port();
        }
        if (port == 0) return;
        Poco::Net::DatagramSocket self;
        const char byte = 0;
        self.sendTo(&byte, 1, Poco::Net::SocketAddress("127.0.0.1", port));
    } catch (const Poco::Exception&) {
        // The poll timeout ends the wait instead.
    }
}

void UDPInterface::unregister() {
    // Copied under the run lock, worked on outside it: the reactor's own locks come first.
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<Poco::Net::DatagramSocket> socket;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        reactor = _reactor;
        socket = _socket;
    }
    if (reactor && socket) {
        reactor->removeEventHandler(*socket, Poco::NObserver<UDPInterface, Poco::Net::ReadableNotification>(*this, &UDPInterface::onReadable));
        reactor->removeEventHandler(*socket, Poco::NObserver<UDPInterface, Poco::Net::ShutdownNotification>(*this, &UDPInterface::onShutdown));
    }
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
    }
}

void UDPInterface::stopWorking(const std::string& message) {
    // The reactor thread runs this handler; it ends after the handler returns.
    unregister();
    setState(InterfaceState::StoppedWorking, message);
}

void UDPInterface::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    char data[2048];
    Poco::Net::SocketAddress sender;
    int n = 0;
    try {
        Poco::FastMutex::ScopedLock lock(_runLock);
        if (!_socket) return;
        n = _socket->receiveFrom(data, sizeof(data), sender);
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
    const Poco::Timestamp now = _owner.clock().now();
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
            std::optional<Envelope> answer = _owner.manager().receiveFromConnection(id, decoded.envelope);
            if (answer) _owner.manager().sendFromInterface(id, *answer);
        } catch (const Poco::Exception& e) {
            _logger.error("udp read exception: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error("udp read exception: " + std::string(e.what()));
        }
    }
}

void UDPInterface::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    _logger.information("udp interface shutdown");
    stop();
}

void UDPInterface::stop() {
    if (state() != InterfaceState::Started) return;
    _logger.information("stopping udp interface");
    setState(InterfaceState::Stopped);
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        reactor = _reactor;
    }
    // Stop and wake the reactor while its handlers are still registered (with none left it would
    // sleep a whole timeout before looking at the stop flag), outside the run lock they take.
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
        nudge();
    }
    joinStoppedThread();
}

} // namespace Quenlor
