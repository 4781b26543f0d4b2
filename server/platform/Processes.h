#pragma once
// Processes: the programs the libraries run, start and end, the running processes, and the machine's
// memory and processor figures (the script, ps, win and os libraries).
// Linux: fork and exec with pipes, /proc, xdg-open; Windows later.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quenlor::Platform {

struct ProcessInfo {
    int pid = 0;
    std::string name;   // the executable's file name
};

struct ProcessRun {
    std::string program;                // found on the search path when it holds no separator
    std::vector<std::string> args;
    std::string directory;              // empty: the server's working directory
    std::string input;                  // written to the program's standard input, which is then closed
    std::string owner;                  // who waits for it (a script instance), for interrupt(owner)
};

struct ProcessResult {
    std::string output;
    std::string error;
    int exitCode = 0;
};

struct MemoryStatus {
    std::uint64_t total = 0;       // bytes of physical memory
    std::uint64_t available = 0;   // bytes a program could still get without swapping
};

// Processor time since boot, in the system's ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// Where the desktop's opener programs are; tests name stand-ins.
struct OpenerPrograms {
    std::string open = "xdg-open";   // opens one file, folder or URL with its default application
    std::string openMany = "gio";    // "gio open a b c": several files in one call; skipped when missing
};

class Processes {
public:
    virtual ~Processes();

    // Runs the program and waits for it: its output and error are read while it runs, the input is
    // written and then standard input closed. Poco::SystemException "Cannot launch process" when it
    // cannot start; Poco::IllegalStateException while interrupted.
    virtual ProcessResult run(const ProcessRun& run) = 0;
    // Starts the program and returns at once: in a session of its own, with no descriptor of the
    // server's, standard streams on the null device, in the server's working directory.
    // Poco::SystemException "Cannot launch process" when it cannot start.
    virtual void startDetached(const std::string& program, const std::vector<std::string>& args) = 0;
    // Hands a file, folder or URL to the desktop's default application, with folder as the opener's
    // working directory. The opener's exit code (2: the file does not exist, 3: no opener, 4: it
    // failed), or 0 when it is still busy after a moment (it goes on detached).
    virtual int open(const std::string& target, const std::string& folder) = 0;
    // Hands the files to their default applications in one call where the desktop has a way, otherwise
    // opens the folder.
    virtual void openAll(const std::vector<std::string>& files, const std::string& folder) = 0;

    // Ends every program run() waits for (with the programs they started) and wakes every wait();
    // later runs and waits fail at once until resume(). The server stops this way while a script waits.
    virtual void interrupt() = 0;
    // The same for one owner's programs and waits only (an instance that is being stopped), for good.
    virtual void interrupt(const std::string& owner) = 0;
    // Lets everybody run and wait again.
    virtual void resume() = 0;
    // Waits for the milliseconds or until the owner (or everybody) is interrupted; false when interrupted.
    virtual bool wait(long milliseconds, const std::string& owner = std::string()) = 0;

    // The running processes in the order of their ids.
    virtual std::vector<ProcessInfo> list() = 0;
    // Asks the process to end (SIGTERM). Poco::SystemException "cannot kill process" when there is none.
    virtual void terminate(int pid) = 0;

    virtual MemoryStatus memory() = 0;
    virtual CpuTimes cpuTimes() = 0;

    static std::unique_ptr<Processes> create(const OpenerPrograms& openers = OpenerPrograms());
};

} // namespace Quenlor::Platform
