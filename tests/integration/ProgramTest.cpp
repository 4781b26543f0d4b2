// The server program as a user starts it: options, the single instance per data folder, SIGTERM.

#include "Server/Version.h"
#include "support/ServerProcess.h"
#include "support/TestClient.h"
#include "support/UdpTestClient.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Quenlor::Test;

namespace {

// A folder that was never created also counts as empty, so the "touched nothing" checks hold
// either way.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (Poco::File(folder).exists()) Poco::File(folder).list(files);
    return files;
}

// A stand-in for systemctl that answers "show" with the given states and logs the verbs it ran.
std::string fakeSystemctl(const TempDir& dir, const std::string& loadState, const std::string& activeState, int showExit = 0) {
    const std::string path = dir.file("systemctl");
    // $1 is "--user", so $2 is the verb. Only "show" prints states and uses showExit, and every
    // other verb succeeds. Each call's arguments are appended as one line to the calls file.
    dir.write("systemctl",
              "#!/bin/sh\n"
              "echo \"$@\" >> '" + dir.file("calls") + "'\n"
              "case \"$2\" in\n"
              "  show) echo LoadState=" + loadState + "; echo ActiveState=" + activeState + "; exit " + std::to_string(showExit) + ";;\n"
              "  *) exit 0;;\n"
              "esac\n");
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(Program, InformationOptionsPrintAndExitWithoutTouchingTheDataFolder) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"--version"}, "Orvane Remote Server (" + Quenlor::fullVersion() + ")"},
        {{"-v"}, "Orvane Remote Server (" + Quenlor::fullVersion() + ")"},
        {{"--help"}, "Quenlor, the Orvane Remote server"},
        {{"-h"}, "usage: Quenlor OPTIONS"},
    };
    // A fresh data folder per case keeps one option's leftovers from hiding another's.
    for (const auto& c : cases) {
        TempDir dir;
        const std::string data = dir.file("data");
        ProcessResult r = runProgram(c.args, {{"QUENLOR_DATA_DIR", data}});
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_TRUE(filesIn(data).empty()) << "no lock, log or settings file for " << c.args[0];
    }
}

TEST(Program, ServiceOptionsDriveTheUserUnitAndReportItsState) {
    struct Case {
        std::string option, loadState, activeState;
        int showExit;
        int exitCode;
        std::string message;
        std::string verb;   // the systemctl verb run after "show", empty for none
    } cases[] = {
        {"--startService", "not-found", "inactive", 0, 0, "Service is not installed.", ""},
        {"--startService", "loaded", "active", 0, 0, "Service is already running.", ""},
        {"--startService", "loaded", "inactive", 0, 0, "Service is now running.", "start"},
        {"--stopService", "not-found", "inactive", 0, 0, "Service is not installed.", ""},
        {"--stopService", "loaded", "active", 0, 0, "Service is now stopped.", "stop"},
        {"--stopService", "loaded", "failed", 0, 0, "Service is not running.", ""},
        {"--startService", "", "", 1, 70, "cannot reach the user service manager", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.loadState + "/" + c.activeState);
        TempDir dir;
        const std::string data = dir.file("data");
        ProcessResult r = runProgram({c.option}, {{"QUENLOR_DATA_DIR", data},
                                                  {"QUENLOR_SYSTEMCTL", fakeSystemctl(dir, c.loadState, c.activeState, c.showExit)}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        const std::string calls = dir.read("calls");
        EXPECT_NE(calls.find("--user show"), std::string::npos) << calls;
        if (!c.verb.empty())
            EXPECT_NE(calls.find("--user " + c.verb + " quenlor.service"), std::string::npos) << calls;
        else
            EXPECT_EQ(calls.find("quenlor.service\n--user"), std::string::npos) << calls;
        EXPECT_TRUE(filesIn(data).empty());
    }
}

TEST(Program, UnknownOptionFails) {
    TempDir dir;
    ProcessResult r = runProgram({"--no-such-option"}, {{"QUENLOR_DATA_DIR", dir.file("data")}});
    EXPECT_NE(r.exitCode, 0);
}

TEST(Program, SecondInstanceOnTheSameDataFolderIsRefusedWhileAnotherFolderStarts) {
    TempDir dir;
    ServerProcess first(dir.file("a"));
    first.start();
    ASSERT_TRUE(first.waitForLog("Engine: custom: ")) << first.output();

    // The refused second start still exits 0 and prints a notice, and the first instance keeps
    // running.
    ProcessResult second = runProgram({}, {{"QUENLOR_DATA_DIR", dir.file("a")}});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.output.find("Another instance of Orvane Remote is already runnning."), std::string::npos) << second.output;
    EXPECT_TRUE(first.running());

    ServerProcess other(dir.file("b"));
    other.start();
    // A different data folder has its own lock, so it starts alongside the first.
    EXPECT_TRUE(other.waitForLog("Engine: initialized (production release 876)")) << other.output();
    EXPECT_TRUE(other.running());

    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(other.stop(), 0);
    EXPECT_NE(first.log().find("Engine: uninitializing"), std::string::npos);

    // Once the first has ended, its folder is free again.
    Poco::File(dir.file("a/Server.log")).remove();
    ServerProcess again(dir.file("a"));
    again.start();
    EXPECT_TRUE(again.waitForLog("Engine: custom: ")) << again.output();
    EXPECT_EQ(again.stop(), 0);
    EXPECT_NE(again.log().find("Engine: uninitializing"), std::string::npos) << again.output();
}

TEST(Program, RunsOnTheSettingsOfItsDataFolderAndLogsNothingWhenLoggingIsOff) {
    TempDir dir;
    ServerProcess quiet(dir.file("q"), R"({"log":{"enable":false}})");
    quiet.start();
    // Gives the process time to start and write a log if it were going to.
    Poco::Thread::sleep(500);
    EXPECT_TRUE(quiet.running()) << quiet.output();
    EXPECT_EQ(quiet.stop(), 0);
    EXPECT_FALSE(Poco::File(dir.file("q/Server.log")).exists());
}

TEST(Program, ServesClientsOnTheConfiguredPorts) {
    TempDir dir;
    // The same number serves as both the TCP and the UDP port because they are separate protocols.
    // HTTP and BT are disabled, so only the three requested interfaces start.
    const unsigned short tcp = freePort(), ad = freePort();
    ServerProcess server(dir.file("data"),
                         "{\"interfaces\":{\"tcp\":{\"port\":" + std::to_string(tcp) + "},\"udp\":{\"port\":" + std::to_string(tcp) +
                             "},\"ad\":{\"port\":" + std::to_string(ad) + "},\"http\":{\"enable\":false},\"bt\":{\"enable\":false}}}");
    server.start();
    ASSERT_TRUE(server.waitForLog("started discovery interface on port " + std::to_string(ad))) << server.output() << server.log();
    EXPECT_TRUE(server.waitForLog("started tcp interface on port " + std::to_string(tcp)));
    EXPECT_TRUE(server.waitForLog("started udp interface on port " + std::to_string(tcp)));

    TestClient client(tcp);
    Quenlor::Packet answer = client.handshake("Phone");
    EXPECT_EQ(answer.version.get(), 1);
    ASSERT_TRUE(client.authenticate(""));
    Quenlor::Packet sync;
    sync.action.set(9);
    sync.source.set("Phone");
    // The sync reply is expected to carry both a hash and layouts.
    auto full = client.request(sync);
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->hash.has());
    EXPECT_TRUE(full->layouts.has());
    EXPECT_TRUE(probeDiscovery(ad));

    // A clean stop exits 0 and closes the client's connection within 5000 ms.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(client.waitClosed(5000));
    const std::string log = server.log();
    EXPECT_NE(log.find("Manager: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("Connection: Phone: received valid handshake"), std::string::npos);
    EXPECT_NE(log.find("TCPInterface: stopping tcp interface"), std::string::npos);
}
