#pragma once
// TCPInterfaceBase: a TCP listener whose one reactor thread accepts, reads, decodes and hands up
// the packets of all its peers. A packet sent to a peer is written on the sender's thread as far
// as the socket takes it at once (or queued, under DeferredWrites); the listener's FrameWriter
// thread writes the rest, in order.

#include "Interface/Interface.h"
#include "Interface/TCPClient.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Thread.h>

#include <map>
#include <memory>

namespace Quenlor {

class FrameWriter;

class TCPInterfaceBase : public Interface {
public:
    TCPInterfaceBase(TransportHost& host, PacketKeys& keys, const std::string& loggerName = "TCPInterfaceBase");
    ~TCPInterfaceBase() override;

    void disconnect(const ConnectionId& id) override;
    void stop() override;
    void send(const ConnectionId& id, const Envelope& envelope) override;

    // The port actually listened on (useful when 0 asked the system for a free one).
    unsigned short port() const;
    std::size_t clientCount() const;

protected:
    // Listens on port of address (empty: every local address).
    bool listen(unsigned short port, const std::string& address = std::string());
    // Called for each accepted socket; returns the peer's connection id, or the null id to refuse
    // the peer (its socket is closed at once).
    virtual ConnectionId createConnection(const Poco::Net::StreamSocket& socket);
    virtual void connectionClosed(const ConnectionId& id);
    virtual void packetReceived(const ConnectionId& id, Envelope& envelope);
    // The reactor of the listener: a StreamReactor, which polls on a while after events.
    virtual std::shared_ptr<Poco::Net::SocketReactor> makeReactor();

    Poco::Logger& _logger;
    PacketKeys& _keys;

private:
    void onAccept(const Poco::AutoPtr<Poco::Net::ReadableNotification>& n);
    void onClientReceived(const void* sender, TCPClientReceivedEventArgs& args);
    void onClientStopped(const void* sender, TCPClientStoppedEventArgs& args);
    TCPClientPtr client(const ConnectionId& id) const;

    mutable Poco::Mutex _runLock;
    std::shared_ptr<Poco::Net::ServerSocket> _serverSocket;
    std::shared_ptr<Poco::Net::SocketReactor> _reactor;
    std::shared_ptr<Poco::Thread> _thread;
    std::shared_ptr<FrameWriter> _writer;
    std::map<ConnectionId, TCPClientPtr> _clients;
};

} // namespace Quenlor
