/*
 * Runs one UDP socket with one reactor thread for a datagram transport. start binds the socket and
 * registers the read and shutdown handlers. It starts the thread and sets Started. stop marks the
 * transport Stopped, stops the reactor and wakes it, then joins the thread and frees everything.
 * stopWorking, run on the reactor thread, unregisters and stops without joining. The join is left
 * to the next start or the destructor. _runLock guards the socket, reactor and thread pointers,
 * and the reactor is always called outside it.
 */
#include "Interface/DatagramInterface.h"

#include "Config/EngineConfig2.h"
#include "Interface/TransportHost.h"

#include <Poco/NObserver.h>

namespace Quenlor {

DatagramInterface::DatagramInterface(TransportHost& host, const std::string& loggerName, const Settings& settings)
    : Interface(host), _logger(Poco::Logger::get(loggerName)), _settings(settings) {}

DatagramInterface::~DatagramInterface() {
    // stop returns early unless Started, so the join also covers a transport that stopped working.
    stop();
    joinStoppedThread();
}

bool DatagramInterface::start() {
    if (state() == InterfaceState::Started) return true;
    // Joins and frees a thread left by an earlier stopWorking.
    joinStoppedThread();
    if (!_host.config().getBool(_settings.enableKey, true)) {
        setState(InterfaceState::Disabled);
        return false;
    }
    const std::string word = _settings.word;
    try {
        // Built outside the run lock, which the reactor's handlers take.
        const auto port = static_cast<unsigned short>(_host.config().getInt(_settings.portKey));
        // Bound to the wildcard address; a configured port of 0 lets the system choose, and the
        // log line reads the real port from the socket.
        auto socket = std::make_shared<Poco::Net::DatagramSocket>(Poco::Net::SocketAddress(Poco::Net::IPAddress(), port), false);
        if (_settings.broadcast) socket->setBroadcast(true);
        auto reactor = std::make_shared<Poco::Net::SocketReactor>();
        auto thread = std::make_shared<Poco::Thread>(word + "Reactor");
        {
            Poco::FastMutex::ScopedLock lock(_runLock);
            _socket = socket;
            _reactor = reactor;
            _thread = thread;
        }
        // The subclass hook runs once the socket is reachable through socket() but before any
        // handler is registered.
        started();
        reactor->addEventHandler(*socket, Poco::NObserver<DatagramInterface, Poco::Net::ReadableNotification>(*this, &DatagramInterface::onReadable));
        reactor->addEventHandler(*socket, Poco::NObserver<DatagramInterface, Poco::Net::ShutdownNotification>(*this, &DatagramInterface::onShutdown));
        thread->start(*reactor);
        setState(InterfaceState::Started);
        _logger.information("started " + word + " interface on port %d", static_cast<int>(socket->address().port()));
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error(word + " exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        return false;
    }
}

unsigned short DatagramInterface::port() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _socket ? _socket->address().port() : 0;
}

std::shared_ptr<Poco::Net::DatagramSocket> DatagramInterface::socket() const {
    Poco::FastMutex::ScopedLock lock(_runLock);
    return _socket;
}

void DatagramInterface::onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) { readable(); }

void DatagramInterface::onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>&) {
    _logger.information(std::string(_settings.word) + " interface shutdown");
    stop();   // nothing to do when stop() caused the shutdown
}

void DatagramInterface::unregister() {
    // Copied under the run lock, worked on outside it: the reactor's own locks come first.
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<Poco::Net::DatagramSocket> socket;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        reactor = _reactor;
        socket = _socket;
    }
    if (reactor && socket) {
        reactor->removeEventHandler(*socket, Poco::NObserver<DatagramInterface, Poco::Net::ReadableNotification>(*this, &DatagramInterface::onReadable));
        reactor->removeEventHandler(*socket, Poco::NObserver<DatagramInterface, Poco::Net::ShutdownNotification>(*this, &DatagramInterface::onShutdown));
    }
    if (reactor) {
        // wakeUp alone may not end a waiting poll, so stop() also calls nudge.
        reactor->stop();
        reactor->wakeUp();
    }
}

void DatagramInterface::nudge() {
    // A waiting reactor does not notice a wake-up: one byte to its socket, which no frame and no
    // probe can be mistaken for, ends its poll at once (the poll timeout would otherwise).
    try {
        const unsigned short to = port();
        // No socket means nothing to wake.
        if (to == 0) return;
        Poco::Net::DatagramSocket self;
        const char byte = 0;
        self.sendTo(&byte, 1, Poco::Net::SocketAddress("127.0.0.1", to));
    } catch (const Poco::Exception&) {
    }
}

void DatagramInterface::stopWorking(const std::string& message) {
    // The reactor thread runs this; it ends after the handler returns.
    unregister();
    setState(InterfaceState::StoppedWorking, message);
}

void DatagramInterface::joinStoppedThread() {
    std::shared_ptr<Poco::Thread> thread;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        thread = _thread;
    }
    // The reactor thread cannot join itself: from stopWorking the cleanup waits for a later start
    // or the destructor.
    if (thread && Poco::Thread::current() == thread.get()) return;
    if (thread) thread->join();
    // A start made while joining owns the pointers now, so they are kept.
    if (state() == InterfaceState::Started) return;
    unregister();
    Poco::FastMutex::ScopedLock lock(_runLock);
    _reactor.reset();
    _thread.reset();
    if (_socket) _socket->close();
    _socket.reset();
}

void DatagramInterface::stop() {
    if (state() != InterfaceState::Started) return;
    _logger.information(std::string("stopping ") + _settings.word + " interface");
    // Set first, so the stop() that onShutdown calls during the reactor's shutdown returns at
    // once.
    setState(InterfaceState::Stopped);
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    {
        Poco::FastMutex::ScopedLock lock(_runLock);
        reactor = _reactor;
    }
    // Stop the reactor while its handlers are still registered, outside the run lock they take.
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
        nudge();
    }
    // Returns once the reactor thread has ended and the socket is closed.
    joinStoppedThread();
}

} // namespace Quenlor
