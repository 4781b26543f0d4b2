#include "Interface/TCPInterfaceBase.h"

#include "Interface/FrameWriter.h"
#include "Interface/StreamReactor.h"
#include "Interface/TransportHost.h"
#include "Protocol/PacketCodec.h"

#include <Poco/Delegate.h>
#include <Poco/NObserver.h>

namespace Quenlor {

TCPInterfaceBase::TCPInterfaceBase(TransportHost& host, PacketKeys& keys, const std::string& loggerName)
    : Interface(host), _logger(Poco::Logger::get(loggerName)), _keys(keys) {}

TCPInterfaceBase::~TCPInterfaceBase() { stop(); }

bool TCPInterfaceBase::listen(unsigned short port, const std::string& address) {
    if (state() == InterfaceState::Started) return true;
    try {
        // Built outside the run lock: the reactor's handlers take it, so it is never held around
        // the reactor's own locks.
        auto socket = std::make_shared<Poco::Net::ServerSocket>();
        const Poco::Net::IPAddress host = address.empty() ? Poco::Net::IPAddress() : Poco::Net::IPAddress(address);
        socket->bind(Poco::Net::SocketAddress(host, port), true);
        socket->listen(64);
        // A waiting reactor does not notice a wake-up: its poll timeout (the default 250 ms) bounds
        // how long a stop waits.
        std::shared_ptr<Poco::Net::SocketReactor> reactor = makeReactor();
        auto thread = std::make_shared<Poco::Thread>("TCPReactor");
        auto writer = std::make_shared<FrameWriter>(_logger, _host.clock());
        {
            Poco::Mutex::ScopedLock lock(_runLock);
            _serverSocket = socket;
            _reactor = reactor;
            _thread = thread;
            _writer = writer;
        }
        reactor->addEventHandler(*socket, Poco::NObserver<TCPInterfaceBase, Poco::Net::ReadableNotification>(*this, &TCPInterfaceBase::onAccept));
        writer->start();
        thread->start(*reactor);
        setState(InterfaceState::Started);
        _logger.information("started tcp interface on port %d", static_cast<int>(socket->address().port()));
        return true;
    } catch (const Poco::Exception& e) {
        _logger.error("tcp exception: " + e.displayText());
        setState(InterfaceState::UnableToStart, e.displayText());
        return false;
    }
}

unsigned short TCPInterfaceBase::port() const {
    Poco::Mutex::ScopedLock lock(_runLock);
    return _serverSocket ? _serverSocket->address().port() : 0;
}

std::size_t TCPInterfaceBase::clientCount() const {
    Poco::Mutex::ScopedLock lock(_runLock);
    return _clients.size();
}

void TCPInterfaceBase::onAccept(const Poco::AutoPtr<Poco::Net::ReadableNotification>&) {
    _logger.trace("tcp interface accepted");
    Poco::Net::StreamSocket socket;
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<FrameWriter> writer;
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        if (!_serverSocket) return;
        try {
            socket = _serverSocket->acceptConnection();
        } catch (const Poco::Exception& e) {
            _logger.error("tcp exception: " + e.displayText());
            return;
        }
        reactor = _reactor;
        writer = _writer;
    }
    ConnectionId id;
    try {
        id = createConnection(socket);
    } catch (const Poco::Exception& e) {
        _logger.error("tcp exception: " + e.displayText());
        return;
    }
    if (id.isNull()) {
        try {
            socket.close();
        } catch (const Poco::Exception&) {
        }
        return;
    }
    auto client = std::make_shared<TCPClient>(*reactor, _keys, socket, id, writer);
    // Subscribe before the client is known and start it after: the events' own locks are never
    // taken inside the run lock.
    client->received += Poco::delegate(this, &TCPInterfaceBase::onClientReceived);
    client->stopped += Poco::delegate(this, &TCPInterfaceBase::onClientStopped);
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        if (reactor != _reactor) return;   // stopped meanwhile: the client closes with this scope
        _clients[id] = client;
    }
    client->start();
}

void TCPInterfaceBase::onClientReceived(const void*, TCPClientReceivedEventArgs& args) { packetReceived(args.id, args.envelope); }

void TCPInterfaceBase::onClientStopped(const void*, TCPClientStoppedEventArgs& args) {
    TCPClientPtr client;
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        auto it = _clients.find(args.id);
        if (it != _clients.end()) {
            client = it->second;   // alive until this handler returns
            _clients.erase(it);
        }
    }
    if (client) {
        client->received -= Poco::delegate(this, &TCPInterfaceBase::onClientReceived);
        client->stopped -= Poco::delegate(this, &TCPInterfaceBase::onClientStopped);
    }
    connectionClosed(args.id);
}

void TCPInterfaceBase::disconnect(const ConnectionId& id) {
    Poco::Mutex::ScopedLock lock(_runLock);
    auto it = _clients.find(id);
    // The reactor thread sees the end of the stream and stops the client there.
    if (it != _clients.end()) it->second->shutdown();
}

TCPClientPtr TCPInterfaceBase::client(const ConnectionId& id) const {
    Poco::Mutex::ScopedLock lock(_runLock);
    auto it = _clients.find(id);
    return it == _clients.end() ? TCPClientPtr() : it->second;
}

void TCPInterfaceBase::send(const ConnectionId& id, const Envelope& envelope) {
    TCPClientPtr peer = client(id);
    if (!peer) return;
    // Encoded outside the run lock: the key lookup takes the Manager lock, which comes first.
    std::string frame = encodeFramedPacket(_keys, id, envelope);
    if (DeferredWrites::active()) {
        peer->post(std::move(frame));
        return;
    }
    try {
        peer->write(std::move(frame));
    } catch (const Poco::Exception& e) {
        _logger.error("%s: send failed: %s", id.toString(), e.displayText());
        peer->shutdown();
    }
}

void TCPInterfaceBase::stop() {
    if (state() != InterfaceState::Started) return;
    _logger.information("stopping tcp interface");
    setState(InterfaceState::Stopped);
    std::shared_ptr<Poco::Thread> thread;
    std::shared_ptr<Poco::Net::SocketReactor> reactor;
    std::shared_ptr<FrameWriter> writer;
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        thread = _thread;
        reactor = _reactor;
        writer = _writer;
    }
    // Stop and wake the reactor while it still has handlers (with none left it would sleep a whole
    // timeout before looking at the stop flag), outside the run lock its handlers take.
    if (reactor) {
        reactor->stop();
        reactor->wakeUp();
    }
    // The reactor's shutdown notification closes every peer on its own thread before it ends.
    if (thread) thread->join();
    if (writer) writer->stop();
    std::shared_ptr<Poco::Net::ServerSocket> listening;
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        listening = _serverSocket;
    }
    if (reactor && listening)
        reactor->removeEventHandler(*listening, Poco::NObserver<TCPInterfaceBase, Poco::Net::ReadableNotification>(*this, &TCPInterfaceBase::onAccept));
    std::map<ConnectionId, TCPClientPtr> dropped;
    {
        Poco::Mutex::ScopedLock lock(_runLock);
        dropped.swap(_clients);
        _reactor.reset();
        _thread.reset();
        _writer.reset();
        if (_serverSocket) _serverSocket->close();
        _serverSocket.reset();
    }
    for (auto& [id, client] : dropped) {
        client->received -= Poco::delegate(this, &TCPInterfaceBase::onClientReceived);
        client->stopped -= Poco::delegate(this, &TCPInterfaceBase::onClientStopped);
    }
}

ConnectionId TCPInterfaceBase::createConnection(const Poco::Net::StreamSocket&) { return ConnectionId(); }

std::shared_ptr<Poco::Net::SocketReactor> TCPInterfaceBase::makeReactor() { return std::make_shared<StreamReactor>(); }

void TCPInterfaceBase::connectionClosed(const ConnectionId&) {}

void TCPInterfaceBase::packetReceived(const ConnectionId&, Envelope&) {}

} // namespace Quenlor
