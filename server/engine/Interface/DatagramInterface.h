#pragma once
// DatagramInterface: the life of a datagram transport (UDP side channel, discovery): one socket on a
// port from the settings, one reactor thread, start, stop and "stops working", with the log lines
// named after the transport ("udp", "discovery").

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

class DatagramInterface : public Interface {
public:
    struct Settings {
        const char* word;         // "udp" or "discovery": the transport's name in its log lines
        const char* enableKey;    // e.g. "interfaces.udp.enable"
        const char* portKey;      // e.g. "interfaces.udp.port"
        bool broadcast;           // set the socket's broadcast option
    };

    DatagramInterface(TransportHost& host, const std::string& loggerName, const Settings& settings);
    ~DatagramInterface() override;

    bool start() override;
    void stop() override;
    void disconnect(const ConnectionId&) override {}
    void send(const ConnectionId&, const Envelope&) override {}

    unsigned short port() const;

protected:
    // One datagram is waiting on the reactor thread; the subclass receives it.
    virtual void readable() = 0;
    virtual void started() {}
    // Turns the transport off until the next start (on the reactor thread, from readable()).
    void stopWorking(const std::string& message);
    std::shared_ptr<Poco::Net::DatagramSocket> socket() const;

    Poco::Logger& _logger;
    mutable Poco::FastMutex _runLock;

private:
    void onReadable(const Poco::AutoPtr<Poco::Net::ReadableNotification>& n);
    void onShutdown(const Poco::AutoPtr<Poco::Net::ShutdownNotification>& n);
    void unregister();
    void nudge();
    void joinStoppedThread();

    Settings _settings;
    std::shared_ptr<Poco::Net::DatagramSocket> _socket;
    std::shared_ptr<Poco::Net::SocketReactor> _reactor;
    std::shared_ptr<Poco::Thread> _thread;
};

} // namespace Quenlor
