// The agent link inside one test process: a service's AgentServer on a loopback port, trays that
// connect to it (raw test peers, or a whole tray Server with its AgentClient), the requests the
// service forwards and the packets the tray's agent sends back.

#include "Interface/TCPInterface.h"
#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Server/Agent.h"
#include "Server/AgentClient.h"
#include "Server/AgentServer.h"
#include "Server/Manager.h"
#include "platform/ServiceControl.h"
#include "platform/fake/FakePeerCredentials.h"
#include "support/RunningServer.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"

#include <Poco/Net/NetworkInterface.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <functional>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// The user id the service runs as; the fake credentials report it for the service itself and, by
// default, for every peer.
constexpr unsigned SELF = 1000;

// Polls every 10 ms until f holds or the timeout passes, then checks once more, so 5000 ms gives
// up to 501 calls.
bool eventually(const std::function<bool()>& f, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (f()) return true;
        Poco::Thread::sleep(10);
    }
    return f();
}

// The service control a tray asks: a fixed answer.
class FixedServiceControl : public Platform::ServiceControl {
public:
    // The status is fixed; start and stop do nothing, so a tray's decision depends only on the
    // constructor's value.
    explicit FixedServiceControl(Status status) : _status(status) {}
    Status status(const std::string&) override { return _status; }
    void start(const std::string&) override {}
    void stop(const std::string&) override {}

private:
    Status _status;
};

// A service: a RunningServer in service mode whose link sees every peer as owned by peerUser.
struct Service {
    explicit Service(unsigned peerUser = SELF, const std::string& settings = "{}") : s(settings, false) {
        // Peers look owned by peerUser, and "alice" resolves to 1234 for the agent-users cases.
        auto credentials = std::make_unique<Platform::FakePeerCredentials>(peerUser, SELF);
        credentials->addUser("alice", 1234);
        // The raw pointer is kept before ownership moves into the link, so a test can change the
        // peer user later.
        this->credentials = credentials.get();
        // Credentials are installed before start so the first accepted tray is already checked
        // against them.
        s.server->agentServer().setPeerCredentials(std::move(credentials));
        s.mode = StartMode::Service;
        s.start();
    }
    AgentServer& link() { return s.server->agentServer(); }
    RunningServer s;
    Platform::FakePeerCredentials* credentials = nullptr;
};

// setlabel writes its argument into the label control; vibrate calls a client-side library, which
// the client receives as "@vibrate".
const char* LINK_SCRIPT = R"lua(
actions.setlabel = function(text) layout.label.text = text end
actions.vibrate = function() libs.device.vibrate() end
)lua";

// Builds a Lua remote from LINK_SCRIPT with one control named "label", so each State update
// carries exactly one control.
RemotePtr scripted(TempDir& dir, const std::string& id) {
    dir.write(id + "/remote.lua", LINK_SCRIPT);
    RemotePtr r = makeRemote(id, id);
    // Private instances give each remote its own instance, which the instanceCount checks below
    // count.
    r->meta.privateInstances = true;
    r->meta.remote = dir.file(id + "/remote.lua");
    r->meta.settings = dir.file(id + "/settings.prop");
    r->factory = std::make_shared<LuaFactory>(r->meta.remote);
    Control label;
    label.id.set("label");
    label.type.set(4);
    r->layout.root.mutate().children.set({label});
    return r;
}

// Builds a Run packet from "TestPhone" whose single extra value is the argument the script
// receives, e.g. the label text.
Packet run(const std::string& id, const std::string& name, const std::string& extra) {
    Packet p;
    p.action.set(toByte(ActionCode::Run));
    p.source.set("TestPhone");
    p.id.set(id);
    Action& a = p.run.mutate();
    a.name.set(name);
    KeyValue kv;
    kv.value.set(extra);
    a.extras.mutate().values.mutate().push_back(kv);
    return p;
}

// Skips packets of other actions until one matches; a receive that times out ends the wait with
// nullopt.
std::optional<Packet> nextPacket(TestClient& c, uint8_t action, int timeoutMs = 5000) {
    for (;;) {
        auto e = c.receive(timeoutMs);
        if (!e) return std::nullopt;
        if (e->packet.action.get() == action) return e->packet;
    }
}

} // namespace

TEST(AgentLink, ServiceForwardsTheEightOperationsToTheNewestTray) {
    LogCapture log("AgentServer");   // in place before the link's threads log
    Service service;
    ASSERT_EQ(service.link().state(), InterfaceState::Started);
    // Before any tray links, requests go to the service's own agent.
    EXPECT_EQ(&service.s.server->currentAgent(), static_cast<IAgentClient*>(&service.s.server->agent()));

    TestClient older(service.s.agentPort);
    // Waiting for each accept fixes the order, so "newer" really is the most recently accepted
    // tray.
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 1; }));
    TestClient newer(service.s.agentPort);
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 2; }));
    IAgentClient& agent = service.s.server->currentAgent();
    // Once a tray is linked, the link itself becomes the current agent.
    EXPECT_EQ(&agent, static_cast<IAgentClient*>(&service.link()));

    const ConnectionId session = Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const AgentTarget target{session, "Test.Media", "bob"};
    Action action;
    action.name.set("play");
    Layout layout;
    layout.id.set("changed");
    // Each row names an agent call, the packet code it must produce, and which of session, id and
    // password the packet carries; stopSession, stopRemote and stopAll share code 12 and differ
    // only in those fields.
    struct Case {
        std::string name;
        std::function<void()> call;
        uint8_t code;
        bool session, id, user;
        std::string remote;
    } cases[] = {
        {"load", [&] { agent.load(target); }, 3, true, true, true, "Test.Media"},
        {"unload", [&] { agent.unload(target); }, 4, true, true, true, "Test.Media"},
        {"state", [&] { agent.state(target); }, 5, true, true, true, "Test.Media"},
        {"action", [&] { agent.action(target, action); }, 7, true, true, true, "Test.Media"},
        {"update", [&] { agent.update(target, layout); }, 11, true, true, true, "Test.Media"},
        {"stopSession", [&] { agent.stopSession(target); }, 12, true, true, true, "Test.Media"},
        {"stopRemote", [&] { agent.stopRemote("X"); }, 12, false, true, false, "X"},
        {"stopAll", [&] { agent.stopAll(); }, 12, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        auto e = newer.receive();
        ASSERT_TRUE(e);
        const Packet& p = e->packet;
        EXPECT_FALSE(e->encrypted);
        EXPECT_EQ(p.action.get(), c.code);
        EXPECT_EQ(p.session.has(), c.session);
        if (c.session) {
            EXPECT_EQ(p.session.get(), session.toString());
        }
        EXPECT_EQ(p.id.has(), c.id);
        // remote holds the expected id value, which is "" for stopAll, where no id is sent.
        EXPECT_EQ(p.id.get(), c.remote);
        EXPECT_EQ(p.password.has(), c.user);
        if (c.user) {
            EXPECT_EQ(p.password.get(), "bob");   // the user travels in Password
        }
        EXPECT_EQ(p.run.has(), c.name == "action");
        if (c.name == "action") {
            EXPECT_EQ(p.run.get().name.get(), "play");
        }
        EXPECT_EQ(p.layout.has(), c.name == "update");
        if (c.name == "update") {
            EXPECT_EQ(p.layout.get().id.get(), "changed");
        }
    }
    // The older tray must stay silent for 200 ms while the newer one is linked.
    EXPECT_FALSE(older.receive(200)) << "only the most recently accepted tray receives";

    // The newer tray goes: the older one receives again.
    newer.close();
    // Waiting for the count to drop ensures the link has noticed the close before the next request
    // is sent.
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 1; }));
    agent.stopAll();
    auto e = older.receive();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->packet.action.get(), 12);

    // No tray left: the service's own agent takes the requests again; the link drops what reaches it.
    older.close();
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 0; }));
    EXPECT_EQ(&service.s.server->currentAgent(), static_cast<IAgentClient*>(&service.s.server->agent()));
    // Calling the link directly with no tray logs "no clients" instead of sending anything.
    service.link().stopAll();
    EXPECT_TRUE(log.contains("no clients"));
}

// Rows cover the service's own user, root, an unlisted user, a user listed by name (alice maps to
// 1234), one listed by numeric id, a list without the peer, and a peer whose owner is unknown.
TEST(AgentLink, AcceptsOnlyTraysOfTheServiceUserRootOrListedUsers) {
    struct Case {
        std::optional<unsigned> peer;
        std::string users;   // advanced.agent-users
        bool accepted;
    } cases[] = {
        {SELF, "[]", true},
        {0u, "[]", true},
        {1234u, "[]", false},
        {1234u, R"(["alice"])", true},
        {1234u, R"(["1234"])", true},
        {4321u, R"(["alice", "nobody-known"])", false},
        {std::nullopt, "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.peer ? std::to_string(*c.peer) : std::string("unknown")) + " " + c.users);
        // The capture is in place before the link's threads log.
        LogCapture log("AgentServer");
        // Each case builds its own settings and its own service, so the peer user and the
        // agent-users list never carry over between cases.
        Service service(SELF, R"({"advanced":{"agent-users":)" + c.users + "}}");
        // Set before the tray connects, so the accept check sees this case's owner.
        service.credentials->setPeerUser(c.peer);
        TestClient tray(service.s.agentPort);
        if (c.accepted) {
            EXPECT_TRUE(eventually([&] { return service.link().trays() == 1; }));
            EXPECT_TRUE(log.contains("accepted"));
            // An accepted tray must still be open after 200 ms.
            EXPECT_FALSE(tray.waitClosed(200));
        } else {
            EXPECT_TRUE(tray.waitClosed(5000)) << "a refused peer is closed";
            EXPECT_EQ(service.link().trays(), 0u);
            bool refused = false;
            // The refusal line starts with the peer's loopback address and port.
            for (const auto& t : log.texts()) refused = refused || t.rfind("refused 127.0.0.1:", 0) == 0;
            EXPECT_TRUE(refused);
            EXPECT_EQ(&service.s.server->currentAgent(), static_cast<IAgentClient*>(&service.s.server->agent()));
        }
    }
}

TEST(AgentLink, ListensOnTheLoopbackAddressOnly) {
    Service service;
    EXPECT_EQ(service.link().port(), service.s.agentPort);
    // The machine's other addresses do not reach the link.
    int probed = 0;
    for (const auto& iface : Poco::Net::NetworkInterface::list(true, true)) {
        const Poco::Net::IPAddress address = iface.address();
        // Only IPv4, non-loopback addresses are probed; each connect must fail within the 2-second
        // timeout.
        if (address.family() != Poco::Net::IPAddress::IPv4 || address.isLoopback()) continue;
        Poco::Net::StreamSocket probe;
        EXPECT_THROW(probe.connect(Poco::Net::SocketAddress(address, service.s.agentPort), Poco::Timespan(2, 0)), Poco::Exception)
            << address.toString();
        ++probed;
    }
    // A machine with nothing but loopback cannot show the difference, so the test is skipped
    // there.
    if (probed == 0) GTEST_SKIP() << "no address besides loopback to probe";
    EXPECT_EQ(service.link().trays(), 0u);
}

TEST(AgentLink, ATrayRunsTheServicesRemotesAndItsPacketsReachTheClient) {
    TempDir dir;
    Service service;
    // The service and the tray register the same remotes from the same files, so either side can
    // run them.
    service.s.server->registry().put(scripted(dir, "Test.Link"));
    service.s.server->registry().put(scripted(dir, "Test.Other"));

    // The tray: a whole server in tray mode that finds the service running.
    EngineConfig2 trayConfig;
    trayConfig.set("advanced.agent-port", service.s.agentPort);
    // The tray gets its own free client port so it cannot clash with the service's.
    trayConfig.set("interfaces.tcp.port", freePort());
    Server tray(nullptr, trayConfig);
    tray.registry().put(scripted(dir, "Test.Link"));
    tray.registry().put(scripted(dir, "Test.Other"));
    // A Running status makes the tray try the agent port instead of serving clients itself.
    tray.agentClient().setServiceControl(std::make_unique<FixedServiceControl>(Platform::ServiceControl::Status::Running));
    LogCapture trayLog("AgentClient");
    tray.start(StartMode::Tray);
    // Asserted straight after start, so linking completes within start(StartMode::Tray).
    ASSERT_TRUE(tray.agentClient().connected());
    EXPECT_TRUE(trayLog.contains("connected"));
    EXPECT_EQ(tray.manager().tcp().state(), InterfaceState::NotSupported) << "a linked tray starts no transports";
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 1; }));

    TestClient client(service.s.tcpPort);
    client.handshake("TestPhone");
    ASSERT_TRUE(client.authenticate(""));
    // Each remote leaves one instance on the tray, which yields the count of 2 checked below.
    for (const std::string id : {"Test.Link", "Test.Other"}) {
        client.sendPacket(run(id, "setlabel", "from the tray"));
        auto update = nextPacket(client, toByte(ActionCode::State));
        ASSERT_TRUE(update) << id;
        EXPECT_EQ(update->id.get(), id);
        ASSERT_EQ(update->layout.get().controls.get().size(), 1u);
        EXPECT_EQ(update->layout.get().controls.get()[0].text.get(), "from the tray");
    }
    // A client-side action made by the tray's script comes back as Action 7.
    client.sendPacket(run("Test.Link", "vibrate", ""));
    auto vibrate = nextPacket(client, toByte(ActionCode::Run));
    ASSERT_TRUE(vibrate);
    EXPECT_EQ(vibrate->run.get().name.get(), "@vibrate");
    EXPECT_EQ(tray.agent().instanceCount(), 2u);
    // The service only forwarded; every instance lives in the tray.
    EXPECT_EQ(service.s.server->agent().instanceCount(), 0u) << "the service ran nothing itself";

    // stopRemote reaches the tray without a session and stops that remote only.
    service.s.server->currentAgent().stopRemote("Test.Other");
    // Only Test.Other stops, so one instance remains.
    EXPECT_TRUE(eventually([&] { return tray.agent().instanceCount() == 1u; }));

    // The tray stops: the service runs the next action itself.
    tray.stop();
    EXPECT_FALSE(tray.agentClient().connected());
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 0; }));
    // With no tray linked, the service's own agent runs this action and creates its first
    // instance.
    client.sendPacket(run("Test.Link", "setlabel", "from the service"));
    auto update = nextPacket(client, toByte(ActionCode::State));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->layout.get().controls.get()[0].text.get(), "from the service");
    EXPECT_EQ(service.s.server->agent().instanceCount(), 1u);
}

TEST(AgentLink, ATrayLinksAgainWhenTheServiceComesBack) {
    TempDir dir;
    Service service;
    service.s.server->registry().put(scripted(dir, "Test.Link"));
    EngineConfig2 trayConfig;
    trayConfig.set("advanced.agent-port", service.s.agentPort);
    Server tray(nullptr, trayConfig);
    tray.registry().put(scripted(dir, "Test.Link"));
    tray.agentClient().setServiceControl(std::make_unique<FixedServiceControl>(Platform::ServiceControl::Status::Running));
    // A 20 ms retry lets the tray relink well inside eventually's 5-second wait.
    tray.agentClient().setRetryInterval(std::chrono::milliseconds(20));
    LogCapture log("AgentClient");
    tray.start(StartMode::Tray);
    ASSERT_TRUE(tray.agentClient().connected());
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 1; }));

    // The service restarts: the tray waits for it and links again.
    service.s.stop();
    EXPECT_TRUE(eventually([&] { return log.contains("stopped"); }));
    EXPECT_TRUE(eventually([&] { return log.contains("waiting for the service"); }));
    // While waiting for the service, the tray keeps its linked state rather than taking over the
    // transports.
    EXPECT_TRUE(tray.agentClient().connected()) << "the service still owns the ports";
    service.s.start();
    // After the service restarts, the tray must relink on its own, without a new start call.
    ASSERT_TRUE(eventually([&] { return service.link().trays() == 1; }));

    TestClient client(service.s.tcpPort);
    client.handshake("TestPhone");
    ASSERT_TRUE(client.authenticate(""));
    client.sendPacket(run("Test.Link", "setlabel", "linked again"));
    auto update = nextPacket(client, toByte(ActionCode::State));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->layout.get().controls.get()[0].text.get(), "linked again");
    // The relinked tray runs the remote again while the service still runs nothing itself.
    EXPECT_EQ(tray.agent().instanceCount(), 1u);
    EXPECT_EQ(service.s.server->agent().instanceCount(), 0u);
    tray.stop();
    EXPECT_FALSE(tray.agentClient().connected());
}

TEST(AgentLink, ATrayWithoutARunningServiceServesClientsItself) {
    struct Case {
        Platform::ServiceControl::Status status;
        std::string message;
    } cases[] = {
        {Platform::ServiceControl::Status::NotInstalled, "service not registered"},
        {Platform::ServiceControl::Status::Stopped, "service not running"},
        {Platform::ServiceControl::Status::Running, "connection attempt 1 failed: "},   // nobody listens
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RunningServer tray("{}", false);
        tray.mode = StartMode::Tray;
        tray.server->agentClient().setServiceControl(std::make_unique<FixedServiceControl>(c.status));
        LogCapture log("AgentClient");
        tray.start();
        EXPECT_FALSE(tray.server->agentClient().connected());
        bool said = false;
        for (const auto& t : log.texts()) said = said || t.rfind(c.message, 0) == 0;
        EXPECT_TRUE(said) << c.message;
        if (c.status == Platform::ServiceControl::Status::Running) {
            // With the service reported running but nothing listening, the tray logs at least five
            // attempts before giving up.
            EXPECT_TRUE(log.contains("connection attempt 5 failed: "));
        }
        // Having given up on the link, the tray starts its own TCP transport and answers a client
        // handshake itself.
        EXPECT_EQ(tray.server->manager().tcp().state(), InterfaceState::Started);
        TestClient client(tray.tcpPort);
        EXPECT_EQ(client.handshake("TestPhone").version.get(), 1);
    }
}
