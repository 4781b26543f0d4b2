#pragma once
// ScriptedServer: a framed peer on loopback for the client's tests. It accepts one connection,
// records every frame body it receives and writes back whatever the script returns for it.

#include "Protocol/PacketCodec.h"
#include "support/TestClient.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quenlor::Test {

// The server's key lookup: the shared password for marker 1, per connection for marker 2 and
// for what it sends.
class ServerKeys : public PacketKeys {
public:
    std::string shared;
    std::map<ConnectionId, std::string> connections;

    std::string getCryptoKeyForConnection(const ConnectionId& id) override
    {
        auto it = connections.find(id);
        return it == connections.end() ? std::string() : it->second;
    }
    std::string securityPassword() override { return shared; }
};

class ScriptedServer {
public:
    // Gets each received body; returns the byte chunks to write back, each written on its own
    // after a short pause so the client sees them arrive in pieces.
    using Script = std::function<std::vector<std::string>(const std::string& body)>;

    explicit ScriptedServer(Script script)
        : _listener(Poco::Net::SocketAddress("127.0.0.1", 0)), _script(std::move(script))
    {
        _thread = std::thread([this] { run(); });
    }

    ~ScriptedServer()
    {
        _stop = true;
        _thread.join();
    }

    unsigned short port() const { return _listener.address().port(); }

    std::vector<std::string> frames() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _frames;
    }

    // Closes the accepted connection once the script's writes for the next frame are out.
    void closeAfterNextAnswer() { _closeAfterAnswer = true; }

private:
    void run()
    {
        Poco::Net::StreamSocket peer;
        while (!_stop) {
            if (_listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) {
                peer = _listener.acceptConnection();
                peer.setNoDelay(true);
                break;
            }
        }
        std::string buffer;
        char chunk[4096];
        while (!_stop) {
            if (!peer.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            int n = 0;
            try {
                n = peer.receiveBytes(chunk, sizeof chunk);
            } catch (const Poco::Exception&) {
                return;
            }
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            while (buffer.size() >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
                const uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
                if (buffer.size() - 4 < length)
                    break;
                const std::string body = buffer.substr(4, length);
                buffer.erase(0, 4 + length);
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _frames.push_back(body);
                }
                for (const std::string& out : _script(body)) {
                    Poco::Thread::sleep(15);
                    peer.sendBytes(out.data(), static_cast<int>(out.size()));
                }
                if (_closeAfterAnswer) {
                    peer.close();
                    return;
                }
            }
        }
    }

    Poco::Net::ServerSocket _listener;
    Script _script;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _closeAfterAnswer{false};
    mutable std::mutex _mutex;
    std::vector<std::string> _frames;
};

// A frame carrying p as the server sends it: plain, or marker 1 under keyText.
inline std::string serverFrame(const Packet& p, const std::string& keyText = std::string(), bool encrypted = false)
{
    ServerKeys keys;
    keys.connections[ConnectionId()] = keyText;
    Envelope env;
    env.packet = p;
    env.encrypted = encrypted;
    return frameBody(encodePacket(keys, ConnectionId(), env));
}

inline Packet answerTo(uint8_t action)
{
    Packet p;
    p.action.set(action);
    p.response.set(action);
    return p;
}

} // namespace Quenlor::Test
