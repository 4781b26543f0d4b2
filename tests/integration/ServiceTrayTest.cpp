// The background service and tray processes as a user runs them: Quenlor --daemon owns the ports,
// Quenlor in the desktop session links to it and runs the remotes; clients see one server.

#include "Protocol/Codes.h"
#include "support/ServerProcess.h"
#ifdef QUENLOR_HAVE_SDBUS
#include "support/SessionBus.h"

#include <systemd/sd-bus.h>
#endif
#include "support/TestClient.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

// A stand-in for systemctl that says the unit quenlor is loaded and active.
std::string runningSystemctl(const TempDir& dir) {
    // The script is written into the temporary directory and made executable with mode 0755 so a
    // tray can run it as its systemctl; it ignores its arguments, so every query reports the unit
    // as loaded and active.
    const std::string path = dir.file("systemctl");
    dir.write("systemctl", "#!/bin/sh\necho LoadState=loaded\necho ActiveState=active\n");
    chmod(path.c_str(), 0755);
    return path;
}

// The JSON is built by concatenation. For example, settings(5000, 5001, 5002) gives tcp and udp
// port 5000, ad port 5001 and agent-port 5002, with http and bt disabled, trace logging on and the
// custom loader pointing at the bench remotes in the source tree.
std::string settings(unsigned short tcp, unsigned short ad, unsigned short agent) {
    return "{\"interfaces\":{\"tcp\":{\"port\":" + std::to_string(tcp) + "},\"udp\":{\"port\":" + std::to_string(tcp) +
           "},\"ad\":{\"port\":" + std::to_string(ad) + "},\"http\":{\"enable\":false},\"bt\":{\"enable\":false}}," +
           "\"advanced\":{\"agent-port\":" + std::to_string(agent) + "},\"log\":{\"trace\":true}," +
           "\"loader\":{\"custom\":\"" + QUENLOR_SOURCE_DIR + "/bench/remotes/\"}}";
}

// Overlapping matches are counted because each search resumes one character past the previous hit,
// so count("aaa", "aa") is 2.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until log() holds part n times (the log is written by its own thread), then gives the count.
template <typename P>
std::size_t countSoon(const P& process, const std::string& part, std::size_t n) {
    // Polls every 10 ms for at most 3000 rounds, about 30 seconds. It returns as soon as the count
    // reaches n and otherwise gives the final count, so callers compare numbers and a missing
    // occurrence shows as a mismatch rather than a hang.
    for (int i = 0; i < 3000 && count(process.log(), part) < n; ++i) Poco::Thread::sleep(10);
    return count(process.log(), part);
}

// Sends the remote's action "set" with value and returns the label text of the update that comes back.
std::string roundTrip(TestClient& client, const std::string& value) {
    // Builds a Run packet from source "Phone", addressed to Bench.Action, with one extra carrying
    // the given text; the tests expect the reply's first control label to equal that text.
    Packet p;
    p.action.set(toByte(ActionCode::Run));
    p.source.set("Phone");
    p.id.set("Bench.Action");
    Action& a = p.run.mutate();
    a.name.set("set");
    KeyValue kv;
    kv.value.set(value);
    a.extras.mutate().values.mutate().push_back(kv);
    client.sendPacket(p);
    // Skips every packet that is not a State update with a non-empty control list. It returns "<no
    // update>" when nothing arrives within 10 seconds, so a lost reply fails the comparison
    // instead of blocking.
    for (;;) {
        auto e = client.receive(10000);
        if (!e) return "<no update>";
        const Packet& u = e->packet;
        if (u.action.get() == toByte(ActionCode::State) && u.layout.has() && !u.layout.get().controls.get().empty())
            return u.layout.get().controls.get()[0].text.get();
    }
}

} // namespace

TEST(ServiceTray, TheServiceForwardsActionsToTheNewestTrayAndRunsThemItselfWithoutOne) {
    // The agent port is where the service's AgentServer listens for trays; tcp is where the phone
    // connects.
    TempDir dir;
    const unsigned short tcp = freePort(), ad = freePort(), agent = freePort();
    ServiceProcess service(dir.file("service"), settings(tcp, ad, agent));
    // Both listeners must be up before the first tray starts, so that the tray finds the agent
    // port open and the phone finds the tcp port.
    ASSERT_TRUE(service.start()) << service.output();
    ASSERT_TRUE(service.waitForLog("AgentServer: started tcp interface on port " + std::to_string(agent))) << service.log();
    ASSERT_TRUE(service.waitForLog("TCPInterface: started tcp interface on port " + std::to_string(tcp))) << service.log();

    const std::map<std::string, std::string> trayEnv = {{"QUENLOR_SYSTEMCTL", runningSystemctl(dir)}};
    ServerProcess first(dir.file("tray1"), settings(freePort(), freePort(), agent), trayEnv);
    first.start();
    // The link is confirmed on both sides, tray connected and service accepted, before the phone
    // sends anything, so the first action has a tray to go to.
    ASSERT_TRUE(first.waitForLog("AgentClient: connected"));
    ASSERT_TRUE(service.waitForLog("AgentServer: accepted"));
    EXPECT_EQ(first.log().find("TCPInterface: started"), std::string::npos) << "a linked tray opens no ports";

    TestClient client(tcp);
    client.handshake("Phone");
    ASSERT_TRUE(client.authenticate(""));
    EXPECT_EQ(roundTrip(client, "one"), "one");
    // The action ran exactly once in the first tray, the only one linked.
    EXPECT_EQ(countSoon(first, "Agent: action: Bench.Action.set", 1), 1u);

    // A second tray: the newest link receives.
    ServerProcess second(dir.file("tray2"), settings(freePort(), freePort(), agent), trayEnv);
    // After the second tray links, the first tray's count must stay at 1. countSoon returns at
    // once there because the count already meets n.
    second.start();
    ASSERT_TRUE(second.waitForLog("AgentClient: connected")) << second.log();
    EXPECT_EQ(roundTrip(client, "two"), "two");
    EXPECT_EQ(countSoon(second, "Agent: action: Bench.Action.set", 1), 1u);
    EXPECT_EQ(countSoon(first, "Agent: action: Bench.Action.set", 1), 1u);

    // The newest goes: the first receives again.
    EXPECT_EQ(second.stop(), 0);
    // Waiting for the service to log the dropped link ensures the second tray is gone before the
    // next action is sent.
    ASSERT_TRUE(service.waitForLog("AgentServer: stopped"));
    EXPECT_EQ(roundTrip(client, "three"), "three");
    // The first tray reaches 2 while the service log still lacks the action line, so the service
    // forwarded the action instead of running it.
    EXPECT_EQ(countSoon(first, "Agent: action: Bench.Action.set", 2), 2u);
    EXPECT_EQ(service.log().find("Agent: action: Bench.Action.set"), std::string::npos) << "nothing ran in the service yet";

    // No tray left: the service runs the action itself.
    EXPECT_EQ(first.stop(), 0);
    // Two "stopped" lines, one per tray, must be in the service log, so no link is left when the
    // fourth action is sent.
    ASSERT_EQ(countSoon(service, "AgentServer: stopped", 2), 2u);
    EXPECT_EQ(roundTrip(client, "four"), "four");
    EXPECT_EQ(countSoon(service, "Agent: action: Bench.Action.set", 1), 1u);

    // ServiceProcess::stop is checked for truth, unlike ServerProcess::stop, whose exit code is
    // compared with 0; afterwards the pid file must be gone and the engine's shutdown logged.
    EXPECT_TRUE(service.stop());
    EXPECT_FALSE(Poco::File(service.pidFile()).exists());
    EXPECT_NE(service.log().find("Engine: uninitializing"), std::string::npos) << service.log();
}

TEST(ServiceTray, TheDaemonDetachesLogsToItsDataFolderAndStopsOnSigterm) {
    TempDir dir;
    const unsigned short tcp = freePort(), ad = freePort(), agent = freePort();
    ServiceProcess service(dir.file("data"), settings(tcp, ad, agent));
    ASSERT_TRUE(service.start()) << service.output();
    // start() returns once the daemon has detached; anything the launching process printed lands
    // in output(), which must be empty.
    EXPECT_TRUE(service.output().empty()) << "the detaching process prints nothing: " << service.output();
    ASSERT_TRUE(service.waitForLog("TCPInterface: started tcp interface on port " + std::to_string(tcp))) << service.log();
    EXPECT_FALSE(Poco::File(dir.file("data/Server.log")).exists()) << "the service writes Service.log";
    // Its stdin, stdout and stderr are no terminal.
    for (int fd : {0, 1, 2}) {
        // readlink does not add a terminator, so the buffer is zeroed and one byte is kept free;
        // the target of each of descriptors 0, 1 and 2 must be exactly /dev/null.
        char target[256] = {};
        const std::string link = "/proc/" + std::to_string(service.pid()) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0);
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    TestClient client(tcp);
    // A handshake answered with version 1 shows that the detached daemon serves clients.
    EXPECT_EQ(client.handshake("Phone").version.get(), 1);

    EXPECT_TRUE(service.stop());
    // The server must close the client connection within 5 seconds of stopping; the log then shows
    // the agent listener stopping and the engine uninitializing, and the pid file is removed.
    EXPECT_TRUE(client.waitClosed(5000));
    const std::string log = service.log();
    EXPECT_NE(log.find("AgentServer: stopping tcp interface"), std::string::npos) << log;
    EXPECT_NE(log.find("Engine: uninitializing"), std::string::npos) << log;
    EXPECT_FALSE(Poco::File(service.pidFile()).exists());
}

TEST(ServiceTray, InstallPutsTheProgramAndItsUserUnitUnderThePrefix) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    // Both output streams of the install go to install.log, which is printed only when cmake exits
    // non-zero; the single quotes keep paths with spaces intact.
    const std::string command = "cmake --install '" + std::string(QUENLOR_BINARY_DIR) + "' --prefix '" + prefix + "' > '" +
                                dir.file("install.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("install.log");
    // The program must be executable, with access returning 0 for X_OK, and must sit beside the
    // Manager and Remotes directories.
    const std::string program = prefix + "/lib/quenlor/Quenlor";
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    EXPECT_TRUE(Poco::File(prefix + "/lib/quenlor/Manager").isDirectory());
    EXPECT_TRUE(Poco::File(prefix + "/lib/quenlor/Remotes").isDirectory());
    const std::string unit = readFile(prefix + "/lib/systemd/user/quenlor.service");
    // Each key is searched with a newline on both sides so that only a whole line matches. %t is
    // the systemd specifier for the runtime directory and appears in both --pidfile and PIDFile,
    // so systemd reads the pid that the forking daemon writes.
    EXPECT_NE(unit.find("\nExecStart=" + program + " --daemon --pidfile=%t/quenlor.pid\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nType=forking\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nPIDFile=%t/quenlor.pid\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos) << unit;
}

TEST(ServiceTray, TheTrayKeepsItsAutostartEntryAndRunsWithoutAnIconWhereThereIsNoPanel) {
    TempDir dir;
    const std::string data = dir.file("data");
    const std::string entry = data + ".config/autostart/quenlor.desktop";
    // The object is left without its closing brace so each run can append members: the first run
    // adds only "}", and the second adds a general section first.
    const std::string base = "{\"interfaces\":{\"tcp\":{\"port\":" + std::to_string(freePort()) + "},\"udp\":{\"enable\":false}," +
                             "\"ad\":{\"enable\":false},\"http\":{\"enable\":false},\"bt\":{\"enable\":false}}";
    {
        // The first tray lives in its own scope, so it is stopped and destroyed before the second
        // one starts on the same data folder.
        ServerProcess tray(data, base + "}");
        tray.start();
        ASSERT_TRUE(tray.waitForLog("Engine: custom: ")) << tray.output();
        ASSERT_TRUE(tray.waitForLog("TrayIcon: running without a tray icon")) << tray.log();
        EXPECT_NE(readFile(entry).find("\nExec=\"" + std::string(QUENLOR_PROGRAM) + "\"\n"), std::string::npos) << readFile(entry);
        EXPECT_EQ(tray.stop(), 0);
        EXPECT_EQ(count(tray.log(), "running without a tray icon"), 1u) << "said once";
        EXPECT_TRUE(Poco::File(entry).exists());
    }
    // The first run's log is deleted so that waitForLog on the second tray cannot be satisfied by
    // old lines.
    Poco::File(data + "/Server.log").remove();
    ServerProcess tray(data, base + ",\"general\":{\"auto-start\":false}}");
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Engine: custom: ")) << tray.output();
    // Polls up to about 30 seconds for the entry to disappear after start-up.
    for (int i = 0; i < 3000 && Poco::File(entry).exists(); ++i) Poco::Thread::sleep(10);
    EXPECT_FALSE(Poco::File(entry).exists()) << "general.auto-start false removes the entry";
    EXPECT_EQ(tray.stop(), 0);
}

#ifdef QUENLOR_HAVE_SDBUS
TEST(ServiceTray, TheTrayProgramShowsItsItemAndMenuOnTheSessionBusAndObeysIt) {
    PrivateBus session;
    StandInPanel panel(session.address);
    TempDir dir;
    const unsigned short tcp = freePort();
    // Something else holds the web port: the start problem becomes a notification.
    Poco::Net::ServerSocket web(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string settings = "{\"interfaces\":{\"tcp\":{\"port\":" + std::to_string(tcp) + "},\"udp\":{\"enable\":false}," +
                                 "\"ad\":{\"enable\":false},\"http\":{\"port\":" + std::to_string(web.address().port()) + "}," +
                                 "\"bt\":{\"enable\":false}},\"general\":{\"auto-start\":false}}";
    // Stand-ins for the desktop's opener and for systemctl (the unit is installed, not running).
    dir.write("bin/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + dir.file("opened") + "'\n");
    dir.write("bin/systemctl", "#!/bin/sh\necho \"$@\" >> '" + dir.file("calls") + "'\n"
                               "[ \"$2\" = show ] && echo LoadState=loaded && echo ActiveState=inactive\nexit 0\n");
    chmod(dir.file("bin/xdg-open").c_str(), 0755);
    chmod(dir.file("bin/systemctl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ServerProcess tray(dir.file("data"), settings,
                       {{"DBUS_SESSION_BUS_ADDRESS", session.address}, {"QUENLOR_SYSTEMCTL", dir.file("bin/systemctl")},
                        {"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}});
    tray.start();
    ASSERT_TRUE(tray.waitForLog("Engine: custom: ")) << tray.output();
    EXPECT_TRUE(tray.waitForLog("AgentClient: service not running")) << tray.log();
    // Waits up to about 10 seconds for a registration; exactly one is required, and its name is
    // the bus name used for every later call.
    for (int i = 0; i < 1000 && panel.registered().empty(); ++i) Poco::Thread::sleep(10);
    ASSERT_EQ(panel.registered().size(), 1u) << tray.log();
    const std::string item = panel.registered()[0];
    sd_bus* client = connectBus(session.address);
    ASSERT_TRUE(client);
    // Separators appear as "-", and menu ids are 1-based positions in this list: 3 is the server
    // toggle, 4 Manager, 5 Client, 7 Logs, 9 Start Service and 12 Exit. The lambda polls up to
    // about 30 seconds because the labels change some time after a connection or state change.
    auto menuIs = [&](const std::string& status, const std::string& toggle) {
        const std::vector<std::string> expected = {status + " (off)", "-", toggle, "Manager...", "Client...", "-", "Logs...", "-",
                                                   "Start Service", "Stop Service", "-", "Exit"};
        for (int i = 0; i < 3000 && menuLabels(client, item) != expected; ++i) Poco::Thread::sleep(10);
        return menuLabels(client, item) == expected;
    };
    EXPECT_TRUE(menuIs("No connections", "Stop Server")) << menuLabels(client, item).front();
    EXPECT_EQ(stringProperty(client, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status"), "Active");
    for (int i = 0; i < 3000 && panel.notifications().empty(); ++i) Poco::Thread::sleep(10);
    ASSERT_EQ(panel.notifications().size(), 1u);
    EXPECT_EQ(panel.notifications()[0], "Orvane Remote|dialog-error|Orvane Remote|Could not start web manager. Check the server log files...");

    {
        // The phone connection lives only in this block; leaving the block closes it and the
        // status returns to "No connections".
        TestClient phone(tcp);
        phone.handshake("Phone");
        EXPECT_TRUE(menuIs("1 connection(s)", "Stop Server"));
    }
    EXPECT_TRUE(menuIs("No connections", "Stop Server"));

    // Manager..., Client..., Logs..., a double click, Start Service (entries 4, 5, 7, 9).
    for (int id : {4, 5, 7}) EXPECT_TRUE(clickMenu(client, item, id));
    // Activate with coordinates 0, 0 stands for the double click, which opens the web manager a
    // second time; that is why /web appears twice in the expected lines.
    EXPECT_GE(sd_bus_call_method(client, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", nullptr,
                                 nullptr, "ii", 0, 0), 0);
    EXPECT_TRUE(clickMenu(client, item, 9));
    // Four lines are expected: Manager, Client, Logs (the data folder) and the activation.
    for (int i = 0; i < 3000 && count(dir.read("opened"), "\n") < 4; ++i) Poco::Thread::sleep(10);
    // The openers run side by side: their order is not fixed.
    std::vector<std::string> opened;
    std::istringstream lines(dir.read("opened"));
    for (std::string line; std::getline(lines, line);) opened.push_back(line);
    // The data folder path starts with '/', which sorts before 'h', so it comes first in the
    // sorted list.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{dir.file("data") + "/", "http://localhost:9510/client", "http://localhost:9510/web",
                                                "http://localhost:9510/web"}));
    // The poll waits for the shorter text, and the check then requires the --user form of the
    // call.
    for (int i = 0; i < 3000 && dir.read("calls").find("start quenlor.service") == std::string::npos; ++i) Poco::Thread::sleep(10);
    EXPECT_NE(dir.read("calls").find("--user start quenlor.service"), std::string::npos) << dir.read("calls");

    // After Stop Server the toggle reads Start Server and the tcp port refuses connections, so the
    // TestClient constructor throws.
    ASSERT_TRUE(clickMenu(client, item, 3));   // Stop Server
    EXPECT_TRUE(menuIs("Server stopped", "Start Server")) << tray.log();
    EXPECT_THROW(TestClient refused(tcp), Poco::Exception);

    // Exit must end the tray with code 0 within 15 seconds, after the engine logs its shutdown;
    // the test's own bus connection is flushed and released last.
    ASSERT_TRUE(clickMenu(client, item, 12));   // Exit
    EXPECT_EQ(tray.wait(15000), 0);
    EXPECT_NE(tray.log().find("Engine: uninitializing"), std::string::npos) << tray.log();
    sd_bus_flush_close_unref(client);
}
#endif
