#include "EchoServer.h"

#include <Poco/Exception.h>
#include <Poco/NObserver.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Observer.h>

#include <cstdint>
#include <string>

namespace Quenlor::Load {

// One peer: reads what is there, sends back each complete frame as one write.
class EchoConnection {
public:
    EchoConnection(EchoServer& owner, const Poco::Net::StreamSocket& socket) : _owner(owner), _socket(socket)
    {
        // NoDelay sends each echoed frame at once instead of holding small writes back.
        _socket.setNoDelay(true);
        _owner._reactor.addEventHandler(_socket, Poco::Observer<EchoConnection, Poco::Net::ReadableNotification>(*this, &EchoConnection::onReadable));
    }

    ~EchoConnection()
    {
        // The handler is removed first so the reactor no longer dispatches to this object. Close
        // errors are ignored.
        _owner._reactor.removeEventHandler(_socket, Poco::Observer<EchoConnection, Poco::Net::ReadableNotification>(*this, &EchoConnection::onReadable));
        try {
            _socket.close();
        } catch (const Poco::Exception&) {
        }
    }

private:
    void onReadable(Poco::Net::ReadableNotification* n)
    {
        // Poco hands reactor notifications with a reference that the handler must release.
        n->release();
        char chunk[65536];
        int got = 0;
        try {
            got = _socket.receiveBytes(chunk, sizeof chunk);
        } catch (const Poco::Exception&) {
            got = -1;
        }
        // 0 means the peer closed and -1 marks a receive error. forget deletes this object, so it
        // returns at once without touching members.
        if (got <= 0) {
            _owner.forget(this);
            return;
        }
        _buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t pos = 0;
        try {
            while (_buffer.size() - pos >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(_buffer.data() + pos);
                // The length is big-endian, so the bytes 00 00 01 00 give 256, a frame of 260
                // bytes.
                const auto length = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
                if (length < 0) {
                    // Same rule as the server: a negative length drops what is buffered.
                    pos = _buffer.size();
                    break;
                }
                // An incomplete frame stays buffered until more bytes arrive. The loop condition
                // guarantees at least 4 bytes, so the subtraction cannot wrap.
                if (_buffer.size() - pos - 4 < static_cast<std::size_t>(length))
                    break;
                const std::size_t total = 4 + static_cast<std::size_t>(length);
                _socket.sendBytes(_buffer.data() + pos, static_cast<int>(total));
                pos += total;
            }
        } catch (const Poco::Exception&) {
            _owner.forget(this);
            return;
        }
        // Consumed frames are erased once, after the loop, keeping any partial frame at the front
        // for the next read.
        _buffer.erase(0, pos);
    }

    EchoServer& _owner;
    Poco::Net::StreamSocket _socket;
    std::string _buffer;
};

EchoServer::EchoServer()
    : _listener(Poco::Net::SocketAddress("127.0.0.1", 0), 1024)
{
    _reactor.addEventHandler(_listener, Poco::Observer<EchoServer, Poco::Net::ReadableNotification>(*this, &EchoServer::onAccept));
    _thread.start(_reactor);
}

EchoServer::~EchoServer()
{
    stop();
}

void EchoServer::stop()
{
    // The guard lets stop run more than once, since the destructor calls it again.
    if (_stopped)
        return;
    _stopped = true;
    _reactor.removeEventHandler(_listener, Poco::Observer<EchoServer, Poco::Net::ReadableNotification>(*this, &EchoServer::onAccept));
    _reactor.stop();
    // The reactor thread is joined before the connections are deleted, so no handler can run on a
    // deleted connection.
    _thread.join();
    for (EchoConnection* connection : _connections)
        delete connection;
    _connections.clear();
    _listener.close();
}

void EchoServer::onAccept(Poco::Net::ReadableNotification* n)
{
    n->release();
    try {
        Poco::Net::StreamSocket socket = _listener.acceptConnection();
        // The set owns the new connection, whose constructor has already registered it with the
        // reactor.
        _connections.insert(new EchoConnection(*this, socket));
    } catch (const Poco::Exception&) {
        // a peer that went away before it was accepted: nothing to serve
    }
}

void EchoServer::forget(EchoConnection* connection)
{
    // Deleting only when erase found the pointer means a repeated forget for the same connection
    // does nothing.
    if (_connections.erase(connection))
        delete connection;
}

} // namespace Quenlor::Load
