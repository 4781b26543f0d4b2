#pragma once
// RunningServer: a Server in the test process on loopback ports of its own, with a hand-driven
// clock and a registry the test fills, so the real transports, Manager and connections can be
// driven by test clients.

#include "Config/EngineConfig2.h"
#include "Core/Clock.h"
#include "Remotes/Remote.h"
#include "Server/Server.h"

#include <memory>
#include <string>

namespace Quenlor::Test {

class RunningServer {
public:
    // settings: a JSON document merged over the defaults before start (ports are chosen here).
    // http: the HTTP interface runs too, on a port of its own.
    explicit RunningServer(const std::string& settings = "{}", bool start = true, bool http = false);
    ~RunningServer();

    void start();
    void stop();

    EngineConfig2 config;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<Server> server;
    unsigned short tcpPort = 0;
    unsigned short udpPort = 0;
    unsigned short discoveryPort = 0;
    unsigned short httpPort = 0;
    unsigned short agentPort = 0;
    // The mode start() starts the server in.
    StartMode mode = StartMode::None;
};

// A remote with a name, an author and a layout of one button, registered as it would be loaded.
RemotePtr makeRemote(const std::string& id, const std::string& name, bool enabled = true);

} // namespace Quenlor::Test
