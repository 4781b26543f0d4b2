// The program on a terminal: once it runs it prints how a phone connects, with a QR code where the
// terminal takes UTF-8; with its output in a file it prints none of it.

#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quenlor::Test;

namespace {

const std::string QR_LINE = "\x1b[30;107m";

std::string settings(unsigned short http) {
    const std::string port = std::to_string(http);
    return "{\"interfaces\": {\"http\": {\"port\": " + port + "}, \"tcp\": {\"enable\": false}, \"udp\": {\"enable\": false},"
           " \"bt\": {\"enable\": false}, \"ad\": {\"enable\": false}}, \"advanced\": {\"lan-ip\": \"192.168.77.5\"}}";
}

// Runs the program on a pseudo terminal until `until` appears in what it printed (or 15 s passed), then
// stops it with SIGTERM; returns everything it printed.
std::string runOnTerminal(const std::map<std::string, std::string>& env, const std::string& until) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(QUENLOR_PROGRAM, QUENLOR_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string output;
    const Poco::Timestamp started;
    while (output.find(until) == std::string::npos && started.elapsed() < 15 * Poco::Timestamp::resolution()) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) Poco::Thread::sleep(10);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    return output;
}

} // namespace

TEST(TerminalBanner, OnATerminalTheClientAddressAndItsQrCodeArePrinted) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> locale;
        bool qr;
    } cases[] = {
        {"UTF-8", {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}, {"TERM", "xterm"}}, true},
        {"ASCII", {{"LANG", "C"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}, {"TERM", "xterm"}}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const unsigned short port = freePort();
        dir.write("Server.config", settings(port));
        auto env = c.locale;
        env["QUENLOR_DATA_DIR"] = dir.path();
        const std::string url = "http://192.168.77.5:" + std::to_string(port) + "/client/";
        // with a QR code the banner ends with the code's last line, otherwise with the manager's address
        const std::string output = runOnTerminal(env, c.qr ? url + "\r\n" + QR_LINE : "/web/");
        EXPECT_NE(output.find("  " + url), std::string::npos) << c.name << ":\n" << output;
        EXPECT_NE(output.find("http://localhost:" + std::to_string(port) + "/web/"), std::string::npos) << c.name;
        EXPECT_EQ(output.find(QR_LINE) != std::string::npos, c.qr) << c.name << ":\n" << output;
    }
}

TEST(TerminalBanner, WithOutputInAFileNothingIsPrinted) {
    TempDir dir;
    const unsigned short port = freePort();
    ServerProcess server(dir.file("data"), settings(port), {{"LANG", "C.UTF-8"}});
    server.start();
    ASSERT_TRUE(server.waitForLog("started http interface"));
    server.stop();
    EXPECT_EQ(server.output().find("/client/"), std::string::npos) << server.output();
}
