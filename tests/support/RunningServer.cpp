/*
 * Builds a Server inside the test process. It merges the test's settings, then overrides every
 * port with a fresh loopback one and turns Bluetooth off, and HTTP off unless asked for. It gives
 * the server the manual clock before start(). makeRemote fills in a Remote's metadata, info and
 * one-button layout directly.
 */
#include "support/RunningServer.h"

#include "Remotes/RemoteRegistry.h"
#include "support/ServerProcess.h"

namespace Quenlor::Test {

RunningServer::RunningServer(const std::string& settings, bool startNow, bool http) {
    tcpPort = freePort();
    // TCP and UDP share one port, which freePort checks is free for both.
    udpPort = tcpPort;
    discoveryPort = freePort();
    agentPort = freePort();
    // Settings are merged first, so the port values set after them override any ports they name.
    config.updateFromText(settings);
    config.set("interfaces.tcp.port", tcpPort);
    config.set("interfaces.udp.port", udpPort);
    config.set("interfaces.ad.port", discoveryPort);
    config.set("advanced.agent-port", agentPort);
    if (http) {
        httpPort = freePort();
        config.set("interfaces.http.port", httpPort);
    } else {
        config.set("interfaces.http.enable", false);
    }
    config.set("interfaces.bt.enable", false);
    server = std::make_unique<Server>(nullptr, config);
    server->setClock(clock);
    if (startNow) start();
}

RunningServer::~RunningServer() {
    // The server is stopped before it is destroyed.
    stop();
    server.reset();
}

void RunningServer::start() { server->start(mode); }

void RunningServer::stop() {
    if (server) server->stop();
}

RemotePtr makeRemote(const std::string& id, const std::string& name, bool enabled) {
    auto remote = std::make_shared<Remote>();
    remote->id = id;
    remote->meta.id = id;
    remote->meta.name = name;
    remote->meta.author = "Quenlor Tests";
    remote->meta.enabled = enabled;
    remote->info.id.set(id);
    remote->info.name.set(name);
    remote->info.author.set("Quenlor Tests");
    remote->info.hidden.set(false);
    remote->info.detected.set(true);
    Control button;
    button.id.set("play");
    button.type.set(3);
    button.text.set(name);
    Control root;
    root.type.set(20);
    // The "play" button is the root control's only child.
    root.children.set({button});
    remote->layout.root.set(root);
    remote->layout.id.set(id);
    return remote;
}

} // namespace Quenlor::Test
