#pragma once
// ServerProcess: runs build/bin/Quenlor with its own data folder for the integration tests.

#include <Poco/Process.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Test {

struct ProcessResult {
    int exitCode = -1;
    std::string output;   // standard output and error together
};

// Runs the program to its end (options such as --version); killed after timeoutMs.
ProcessResult runProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         int timeoutMs = 20000);

// A free TCP (and UDP) port on the loopback interface at the time of the call.
unsigned short freePort();

class ServerProcess {
public:
    // dataFolder: QUENLOR_DATA_DIR of the process; settings: Server.config written before start (empty: none).
    explicit ServerProcess(const std::string& dataFolder, const std::string& settings = std::string(),
                           std::map<std::string, std::string> env = {});
    ~ServerProcess();

    void start(const std::vector<std::string>& args = {});
    // Waits until Server.log holds text; false on timeout or when the process ended.
    bool waitForLog(const std::string& text, int timeoutMs = 15000) const;
    std::string log() const;
    bool running() const;
    // SIGTERM, then wait; returns the exit code (-1 when it had to be killed).
    int stop(int timeoutMs = 15000);
    // Waits for the process to end on its own.
    int wait(int timeoutMs = 15000);
    std::string output() const;   // what it printed so far (after stop/wait: everything)
    const std::string& dataFolder() const { return _dataFolder; }
    int pid() const { return _pid; }

private:
    std::string _dataFolder;
    std::map<std::string, std::string> _env;
    int _pid = -1;
    int _exitCode = -1;
    std::string _outputFile;
};

// build/bin/Quenlor --daemon: the background service with its own data folder. It detaches at once
// (the started process ends with 0); its process id is read from the pid file in the data folder.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::string& dataFolder, const std::string& settings = std::string(),
                            std::map<std::string, std::string> env = {});
    ~ServiceProcess();

    // Runs the program with --daemon; false when the detaching process failed or no pid file came.
    bool start();
    bool waitForLog(const std::string& text, int timeoutMs = 15000) const;
    std::string log() const;   // Service.log of the data folder
    bool running() const;
    // SIGTERM, then waits until the process has ended; false when it had to be killed.
    bool stop(int timeoutMs = 15000);
    std::string pidFile() const { return _dataFolder + "/quenlor.pid"; }
    int pid() const { return _pid; }
    const std::string& output() const { return _output; }

private:
    std::string _dataFolder;
    std::map<std::string, std::string> _env;
    int _pid = -1;
    std::string _output;
};

} // namespace Quenlor::Test
