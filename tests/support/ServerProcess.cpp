/*
 * Runs the program at QUENLOR_PROGRAM as child processes. runProgram runs it once with a timeout
 * and collects its output. ServerProcess keeps a foreground server as a direct child, reaped with
 * waitpid, while ServiceProcess starts one that detaches and learns its pid from a pid file. Both
 * write an optional Server.config into the data folder and point QUENLOR_DATA_DIR at it. freePort
 * finds a loopback port free for both TCP and UDP.
 */
#include "support/ServerProcess.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace Quenlor::Test {

namespace {

int spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& outputFile) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, stdout and stderr go to outputFile and stdin comes from /dev/null. env is set
    // over the inherited environment. Exit code 127 reports a failed exec.
    if (pid == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        std::string program = QUENLOR_PROGRAM;
        argv.push_back(program.data());
        // The strings are copied because execv takes non-const char pointers.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to timeoutMs; returns the exit code, or -2 while still running.
int waitFor(int pid, int timeoutMs) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A death by signal maps as shells do: 128 + the signal, so SIGKILL (9) gives 137. -1
        // means waitpid failed.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        // The status is checked before any sleep, so a timeout of 0 still checks once.
        if (waited >= timeoutMs) return -2;
        Poco::Thread::sleep(10);
    }
}

} // namespace

ProcessResult runProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int timeoutMs) {
    Poco::TemporaryFile out;
    ProcessResult result;
    int pid = spawn(args, env, out.path());
    result.exitCode = waitFor(pid, timeoutMs);
    // A run that times out is killed and reported as -1.
    if (result.exitCode == -2) {
        kill(pid, SIGKILL);
        waitFor(pid, 5000);
        result.exitCode = -1;
    }
    // Read before the temporary file is removed at the end of the function.
    result.output = readFile(out.path());
    return result;
}

unsigned short freePort() {
    // A port free for both TCP and UDP, so a test server can use it for either.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Port 0 lets the system pick a port. Both sockets close at the end of each attempt, so
        // the port is free again when it is returned.
        Poco::Net::ServerSocket tcp(Poco::Net::SocketAddress("127.0.0.1", 0));
        unsigned short port = tcp.address().port();
        try {
            Poco::Net::DatagramSocket udp(Poco::Net::SocketAddress("0.0.0.0", port), false);
            return port;
        } catch (...) {
        }
    }
    throw std::runtime_error("no free port");
}

ServerProcess::ServerProcess(const std::string& dataFolder, const std::string& settings, std::map<std::string, std::string> env)
    : _dataFolder(dataFolder), _env(std::move(env)) {
    Poco::File(dataFolder).createDirectories();
    if (!settings.empty()) {
        std::FILE* f = std::fopen((dataFolder + "/Server.config").c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write Server.config");
        std::fwrite(settings.data(), 1, settings.size(), f);
        std::fclose(f);
    }
    // This assignment replaces any value from the caller, while the two emplace calls below keep a
    // caller's own.
    _env["QUENLOR_DATA_DIR"] = dataFolder;
    // The tray's autostart entry goes beside the data folder, never into the user's own configuration.
    _env.emplace("XDG_CONFIG_HOME", dataFolder + ".config");
    // Nor does its icon reach the desktop the tests run in: no session bus unless a test gives one.
    _env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenlor-test-bus");
    // Only a name is reserved here. spawn creates the file, and it is deleted when the test
    // process exits.
    _outputFile = Poco::TemporaryFile::tempName();
    Poco::TemporaryFile::registerForDeletion(_outputFile);
}

ServerProcess::~ServerProcess() {
    if (running()) stop();
}

void ServerProcess::start(const std::vector<std::string>& args) {
    // Clearing the last exit code lets running() report the new child.
    _exitCode = -1;
    _pid = spawn(args, _env, _outputFile);
}

std::string ServerProcess::log() const { return readFile(_dataFolder + "/Server.log"); }

bool ServerProcess::running() const {
    if (_pid <= 0 || _exitCode != -1) return false;
    // The process must both exist and not have exited, as waitpid with WNOHANG tells for a child.
    return kill(_pid, 0) == 0 && waitpid(_pid, nullptr, WNOHANG) == 0;
}

bool ServerProcess::waitForLog(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (log().find(text) != std::string::npos) return true;
        if (_pid > 0 && kill(_pid, 0) != 0) return false;
        Poco::Thread::sleep(20);
    }
    return false;
}

int ServerProcess::stop(int timeoutMs) {
    // With nothing running (never started, or already waited for), this returns the recorded exit
    // code.
    if (_pid <= 0) return _exitCode;
    kill(_pid, SIGTERM);
    return wait(timeoutMs);
}

int ServerProcess::wait(int timeoutMs) {
    if (_pid <= 0) return _exitCode;
    int code = waitFor(_pid, timeoutMs);
    if (code == -2) {
        kill(_pid, SIGKILL);
        waitFor(_pid, 5000);
        code = -1;
    }
    _exitCode = code;
    // Clearing the pid makes later stop or wait calls return the recorded code without signalling.
    _pid = -1;
    return code;
}

std::string ServerProcess::output() const { return readFile(_outputFile); }

namespace {

// A process that is not our child: gone, or left as a zombie for its new parent to reap.
bool processAlive(int pid) {
    // kill(pid, 0) also succeeds for a zombie, so the state letter in /proc is checked. It is read
    // two characters past the last ')' because the command name in parentheses may contain ')'. An
    // unreadable stat counts as alive.
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

} // namespace

ServiceProcess::ServiceProcess(const std::string& dataFolder, const std::string& settings, std::map<std::string, std::string> env)
    : _dataFolder(dataFolder), _env(std::move(env)) {
    Poco::File(dataFolder).createDirectories();
    if (!settings.empty()) {
        std::FILE* f = std::fopen((dataFolder + "/Server.config").c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write Server.config");
        std::fwrite(settings.data(), 1, settings.size(), f);
        std::fclose(f);
    }
    // Unlike ServerProcess, no XDG or D-Bus defaults are added.
    _env["QUENLOR_DATA_DIR"] = dataFolder;
}

ServiceProcess::~ServiceProcess() {
    if (running()) stop();
}

bool ServiceProcess::start() {
    // The daemon's starting process must exit with 0. The pid file then counts only once it ends
    // in a newline, so a half-written file is not read; it is checked every 20 ms for up to ten
    // seconds.
    ProcessResult r = runProgram({"--daemon", "--pidfile=" + pidFile()}, _env);
    _output = r.output;
    if (r.exitCode != 0) return false;
    for (int waited = 0; waited < 10000; waited += 20) {
        const std::string text = readFile(pidFile());
        if (!text.empty() && text.back() == '\n') {
            _pid = std::atoi(text.c_str());
            return _pid > 0;
        }
        Poco::Thread::sleep(20);
    }
    return false;
}

std::string ServiceProcess::log() const { return readFile(_dataFolder + "/Service.log"); }

bool ServiceProcess::running() const { return processAlive(_pid); }

bool ServiceProcess::waitForLog(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (log().find(text) != std::string::npos) return true;
        if (!running()) return false;
        Poco::Thread::sleep(20);
    }
    return false;
}

bool ServiceProcess::stop(int timeoutMs) {
    // Returns true when never started or already stopped.
    if (_pid <= 0) return true;
    kill(_pid, SIGTERM);
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (!processAlive(_pid)) {
            _pid = -1;
            return true;
        }
        Poco::Thread::sleep(20);
    }
    // On timeout the process is sent SIGKILL without waiting for it, and the result is false.
    kill(_pid, SIGKILL);
    _pid = -1;
    return false;
}

} // namespace Quenlor::Test
