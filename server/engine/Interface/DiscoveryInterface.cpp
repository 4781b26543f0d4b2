#include "Interface/DiscoveryInterface.h"

#include "Config/EngineConfig2.h"
#include "Server/Manager.h"
#include "Server/Server.h"

#include <Poco/Environment.h>
#include <Poco/NObserver.h>

namespace Quenlor {

namespace {
// A waiting reactor does not notice a wake-up: stop() sends its socket one byte, which no sender's
// frame and no probe can be mistaken for, and the poll timeout bounds the wait otherwise.
constexpr long REACTOR_TIMEOUT_US = 250000;
}

namespace {

std::string repeated(const unsigned char (&pattern)[10]) {
    std::string one(reinterpret_cast<const char*>(pattern), 10);
    return one + one + one;
}

const unsigned char PROBE_PATTERN[10] = {0x36, 0x4E, 0x20, 0x54, 0x7C, 0x2D, 0x41, 0x72, 0x2D, 0x41};
const unsigned char REPLY_PATTERN[10] = {0x29, 0x2D, 0x62, 0x40, 0x20, 0x68, 0x29, 0x14, 0x29, 0x69};

} // namespace

DiscoveryInterface::DiscoveryInterface(Server& owner) : Interface(owner), _logger(Poco::Logger::get("Discovery")) {}

DiscoveryInterface::~DiscoveryInterface() {
    stop();
    joinStoppedThread();
}

const std::string& DiscoveryInterface::probe() {
    static const std::string p = repeated(PROBE_PATTERN);
    return p;
}

std::string DiscoveryInterface::reply() const {
    const EngineConfig2& config = _owner.config();
    const int mode = config.securityMode();
    std::string r = repeated(REPLY_PATTERN);
    auto text = [&r](const std::string& s) {
        r += s;
        r.push_back('\0');
    };
    text(Poco::Environment::nodeName());
    text(std::to_string(config.getInt("interfaces.tcp.port", 9512)));
    r.push_back(mode != EngineConfig2::SECURITY_NONE ? 1 : 0);
    text(config.discoveryMac());
    text(std::to_string(config.getInt("interfaces.udp.port", 9512)));
    r.push_back(mode == EngineConfig2::SECURITY_USERS ? 1 : 0);
    text(_owner.manager().wanAddress());
    if (r.size() > 1024) r.resize(1024);
    return r;
}

bool DiscoveryInterface::start() {
    if (state() == InterfaceState::Started) return true;
    joinStoppedThread();
    if (!_owner.config().getBool("interfaces.ad.enable", true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    try {
        const auto port = static_cast<unsigned short>(_owner.config().getInt("interfaces.ad.port", 9511));
        auto socket = std::make_shared<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), false);
        socket->setBroadcast(true);
        auto reactor = std::make_shared<Poco::Net::SocketReactor>(Poco::Timespan(0, REACTOR_TIMEOUT_US));
        reactor->addEventHandler(*socket, Poco::NObserver<DiscoveryInterface, Poco::Net::ReadableNotification>(*this, &DiscoveryInterface::onReadable));
        reactor->addEventHandler(*socket, Poco::NObserver<DiscoveryInterface, Poco::Net::ShutdownNotification>(*this, &DiscoveryInterface::onShutdown));
        auto thread = std::make_shared<Poco::Thread>("Discovery");
        {
            Poco::FastMutex::ScopedLock lock(_runLock);
            _socket = socket;
            _reactor = reactor;
            _thread = thread;
        }
        thread->start(*reactor);
        setState(InterfaceState::Started);
        _logger.information("started discovery interface on port %d", static_cast<int>(socket->address().port()));
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error("discovery exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        return false;
    }
}

unsigned short DiscoveryInterface::port() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _socket ? _socket->address().port() : 0;
}

void DiscoveryInterface::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    try {
        std::shared_ptr<Poco::Net::DatagramSocket> socket;
        {
            Poco::FastMutex::ScopedLock lock(_runLock);
            socket = _socket;
        }
        if (!socket) return;
        char data[1024];
        Poco::Net::SocketAddress sender;
        const int n = socket->receiveFrom(data, sizeof(data), sender);
        if (n <= 0) {
            _logger.error("discovery invalid data length");
            stopWorking("Invalid data length");
            return;
        }
        if (static_cast<std::size_t>(n) != probe().size() || probe().compare(0, probe().size(), data, static_cast<std::size_t>(n)) != 0) return;
        _logger.information("discovery request from " + sender.toString());
        const std::string answer = reply();
        socket->sendTo(answer.data(), static_cast<int>(answer.size()), sender);
    } catch (const Poco::Exception& e) {
        _logger.error("discovery read exception: " + e.displayText());
        stopWorking(e.displayText());
    }
}

void DiscoveryInterface::nudge() {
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

void DiscoveryInterface::unregister() {
    // Copied under the run lock, worked on outside it: the reactor's own locks come first.
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<Poco::Net::DatagramSocket> socket;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        reactor = _reactor;
        socket = _socket;
    }
    if (reactor && socket) {
        reactor->removeEventHandler(*socket, Poco::NObserver<DiscoveryInterface, Poco::Net::ReadableNotification>(*this, &DiscoveryInterface::onReadable));
        reactor->removeEventHandler(*socket, Poco::NObserver<DiscoveryInterface, Poco::Net::ShutdownNotification>(*this, &DiscoveryInterface::onShutdown));
    }
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
    }
}

void DiscoveryInterface::stopWorking(const std::string& message) {
    unregister();
    setState(InterfaceState::StoppedWorking, message);
}

void DiscoveryInterface::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    _logger.information("discovery interface shutdown");
    stop();
}

void DiscoveryInterface::joinStoppedThread() {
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

void DiscoveryInterface::stop() {
    if (state() != InterfaceState::Started) return;
    _logger.information("stopping discovery interface");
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
