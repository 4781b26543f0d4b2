#pragma once
// DiscoveryInterface: answers the LAN broadcast probe on interfaces.ad.port with the server's name,
// ports, security flags, hardware address and WAN address.

#include "Interface/Interface.h"

#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Thread.h>

#include <memory>
#include <string>

namespace Quenlor {

class DiscoveryInterface : public Interface {
public:
    explicit DiscoveryInterface(Server& owner);
    ~DiscoveryInterface() override;

    bool start() override;
    void stop() override;
    void disconnect(const ConnectionId&) override {}
    void send(const ConnectionId&, const Envelope&) override {}

    unsigned short port() const;

    // The 30-byte probe, and the reply the server gives now (cut at 1024 bytes).
    static const std::string& probe();
    std::string reply() const;

private:
    void onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& n);
    void onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& n);
    void stopWorking(const std::string& message);
    void unregister();
    void nudge();
    void joinStoppedThread();

    Poco::Logger& _logger;
    mutable Poco::FastMutex _runLock;
    std::shared_ptr<Poco::Net::DatagramSocket> _socket;
    std::shared_ptr<Poco::Net::SocketReactor> _reactor;
    std::shared_ptr<Poco::Thread> _thread;
};

} // namespace Quenlor
