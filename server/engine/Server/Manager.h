#pragma once
// Manager: the switchboard between transports and client connections.

#include <Poco/Logger.h>

namespace Quenlor {

class Server;

class Manager {
public:
    explicit Manager(Server& server);
    ~Manager();
    // Starts the timer and the transports (TCP, UDP, HTTP, Bluetooth, discovery).
    void start();
    // Stops the transports (HTTP, TCP, UDP, Bluetooth, discovery), then the timer.
    void stop();

private:
    Server& _server;
    Poco::Logger& _logger;
};

} // namespace Quenlor
