#pragma once
// EchoServer: the floor the server is measured against. One reactor thread on loopback, like the
// server's TCP listener, that sends every received frame back unchanged.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Thread.h>

#include <set>

namespace Quenlor::Load {

class EchoConnection;

class EchoServer {
public:
    // Listens on 127.0.0.1 on a free port and starts the reactor thread.
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    unsigned short port() const { return _listener.address().port(); }
    // Stops the reactor and closes every peer (idempotent).
    void stop();

private:
    friend class EchoConnection;
    void onAccept(Poco::Net::ReadableNotification* n);
    void forget(EchoConnection* connection);

    Poco::Net::ServerSocket _listener;
    Poco::Net::SocketReactor _reactor;
    Poco::Thread _thread;
    std::set<EchoConnection*> _connections;   // touched only on the reactor thread until stop
    bool _stopped = false;
};

} // namespace Quenlor::Load
