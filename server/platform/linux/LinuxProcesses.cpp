// Programs run, started and ended with fork and exec; the process table and the machine's figures from
// /proc. Between fork and exec the child calls only what is safe there: everything it needs (the
// program's path, its arguments) is built before the fork.

#include "platform/Processes.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The server's own environment, passed unchanged to every program started with execve.
extern char** environ;

namespace Quenlor::Platform {

namespace {

// Requires a regular file this process may execute; S_ISREG rejects a directory that has execute
// permission.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// As given when it holds a separator, else the first executable file of that name on $PATH; "" when none.
std::string findProgram(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    const char* variable = std::getenv("PATH");
    // Without PATH, a fixed list of system folders is searched.
    const std::string list = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets a trailing colon yield one last empty element. For "/usr/bin:", /usr/bin/name is
    // tried and then ./name.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        // An empty element stands for the current folder.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

[[noreturn]] void cannotLaunch(const std::string& program, int error) {
    throw Poco::SystemException("Cannot launch process: " + program + ": " + std::strerror(error), error);
}

// The argument vector for execve, built before the fork.
class ExecArgs {
public:
    // argv[0] is the program as the caller named it, not the path findProgram found. The pointers
    // are taken only once every string is in place, since a later insert could move the strings'
    // buffers. The final null is the terminator execve needs.
    ExecArgs(const std::string& program, const std::vector<std::string>& args) : _strings(1, program) {
        _strings.insert(_strings.end(), args.begin(), args.end());
        for (std::string& text : _strings) _pointers.push_back(text.data());
        _pointers.push_back(nullptr);
    }
    char* const* argv() { return _pointers.data(); }

private:
    std::vector<std::string> _strings;
    std::vector<char*> _pointers;
};

// In the child: every descriptor from first on closed but keep.
void closeDescriptorsExcept(int keep) {
    // Closes two ranges around keep: with keep 7, descriptors 3 to 6 and then 8 upward. If the
    // second close_range call fails, for example on a kernel without it, every descriptor from 3
    // to 4095 except keep is closed one at a time.
    if (keep > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U);
    if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) != 0) {
        for (int fd = 3; fd < 4096; ++fd)
            if (fd != keep) ::close(fd);
    }
}

// In the child: the signal mask and the dispositions a fresh program expects.
void resetSignals() {
    // The mask inherited across fork still holds the SIGPIPE block that run() sets through
    // PipeSignalBlock. exec keeps both a blocked mask and an ignored disposition, so both are
    // reset here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGPIPE, &standard, nullptr);
}

// In the child: reports why exec failed through the error pipe and ends.
[[noreturn]] void execFailed(int errorPipe) {
    // errno is saved before write can change it. _exit skips the atexit handlers and stdio buffers
    // the child copied from the server.
    const int error = errno;
    ssize_t ignored = ::write(errorPipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// The errno the child wrote before it ended, or 0 once exec succeeded (the pipe closed on exec).
int readExecError(int errorPipe) {
    // Blocks until the child writes an errno or every write end is closed. The parent must close
    // its own copy first; the child's copy closes on exec through O_CLOEXEC, or when the child
    // exits. A short or failed read counts as success.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Retries when a signal interrupts the wait. A death by signal maps to 128 plus its number, e.g.
// 137 for SIGKILL; any other outcome gives -1.
int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// SIGPIPE blocked on this thread while it writes to a child that may have gone; a pending one is
// taken away before the mask is restored.
class PipeSignalBlock {
public:
    // With SIGPIPE blocked, writing to a child that has closed its stdin fails with EPIPE instead
    // of ending the server. The previous mask is kept for the destructor.
    PipeSignalBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &_previous);
    }
    ~PipeSignalBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const struct timespec zero {};
        // A SIGPIPE raised by a write is aimed at this thread and stays pending while blocked.
        // Taking each pending one with a zero timeout stops it from arriving once the old mask
        // returns.
        while (::sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &_previous, nullptr);
    }

private:
    sigset_t _previous;
};

void closeIfOpen(int& fd) {
    // Setting -1 makes the poll loop stop watching the descriptor and makes a second call
    // harmless.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string processName(const std::string& folder) {
    char target[4096];
    // readlink adds no terminator, so length bounds the copy. It fails for other users' processes,
    // which then fall through to cmdline.
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" when the executable was removed or replaced after the
        // process started.
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        return baseName(path);
    }
    // Another user's process: its first argument, else the kernel's short name.
    std::ifstream cmdline(folder + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    // Kernel threads have an empty cmdline, so comm is the last resort. An empty name makes list()
    // skip the process.
    if (!first.empty()) return baseName(first);
    std::ifstream comm(folder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class LinuxProcesses : public Processes {
public:
    explicit LinuxProcesses(OpenerPrograms openers) : _openers(std::move(openers)) {}

    // Resolves the program and builds argv before forking. It then runs the program with pipes for
    // stdin, stdout and stderr plus a fourth that carries an exec error. Input is fed and both
    // outputs collected with poll until the pipes close and the process ends. Throws
    // SystemException when the program cannot start, and IllegalStateException when the server or
    // the owner is interrupted.
    ProcessResult run(const ProcessRun& request) override {
        const std::string path = findProgram(request.program);
        if (path.empty()) cannotLaunch(request.program, ENOENT);
        ExecArgs args(request.program, request.args);
        const char* directory = request.directory.empty() ? nullptr : request.directory.c_str();

        int in[2], out[2], err[2], status[2];
        // O_CLOEXEC keeps every pipe out of programs other threads start. dup2 onto 0, 1 and 2
        // gives the child copies without the flag, while status[1] stays close-on-exec so a
        // successful exec closes it.
        if (::pipe2(in, O_CLOEXEC) != 0) cannotLaunch(request.program, errno);
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
            const int error = errno;
            for (int fd : {in[0], in[1]}) ::close(fd);
            cannotLaunch(request.program, error);
        }
        // Blocked before fork so the write loop below never takes SIGPIPE; the child inherits the
        // block and resetSignals lifts it.
        PipeSignalBlock blockPipeSignal;
        // Read before fork. If the server dies before prctl takes effect, the child is reparented
        // and getppid no longer matches, so the child ends instead of running unwatched.
        const pid_t server = ::getpid();
        pid_t pid;
        {
            // fork and the insertion into _running share the lock with interrupt(). Either
            // interrupt() sees the new pid and kills its group, or this check sees the
            // interruption and nothing is started.
            std::lock_guard<std::mutex> lock(_mutex);
            if (interruptedLocked(request.owner)) {
                for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], status[0], status[1]}) ::close(fd);
                throw Poco::IllegalStateException(_interrupted ? "the server is stopping" : "the remote is stopping");
            }
            pid = ::fork();
            if (pid == 0) {
                // Its own process group, so ending it ends what it started as well; and it ends with the
                // server, should the server end without stopping (it waits for it, nobody else does).
                ::setpgid(0, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != server) ::_exit(127);
                resetSignals();
                ::dup2(in[0], 0);
                ::dup2(out[1], 1);
                ::dup2(err[1], 2);
                // A working folder that cannot be entered is reported like a failed exec, with
                // chdir's errno.
                if (directory && ::chdir(directory) != 0) execFailed(status[1]);
                closeDescriptorsExcept(status[1]);
                ::execve(path.c_str(), args.argv(), environ);
                execFailed(status[1]);
            }
            // Only a started child is recorded. Its pid is also its process group id, since the
            // child called setpgid(0, 0).
            if (pid > 0) _running.emplace(pid, request.owner);
        }
        // The parent's copies of the child's ends are closed, so reads reach end of file once the
        // child and whatever it started close theirs. This also lets readExecError return.
        for (int fd : {in[0], out[1], err[1], status[1]}) ::close(fd);
        if (pid < 0) {
            const int error = errno;
            for (int fd : {in[1], out[0], err[0], status[0]}) ::close(fd);
            cannotLaunch(request.program, error);
        }
        const int execError = readExecError(status[0]);
        // The child has already ended with 127. Reaping and forgetting it before throwing leaves
        // neither a zombie nor a stale entry for interrupt().
        if (execError) {
            for (int fd : {in[1], out[0], err[0]}) ::close(fd);
            waitForExit(pid);
            forget(pid);
            cannotLaunch(request.program, execError);
        }

        ProcessResult result;
        int input = in[1], output = out[0], error = err[0];
        ::fcntl(input, F_SETFL, O_NONBLOCK);
        std::size_t written = 0;
        // With nothing to send, closing at once gives the child end of file on stdin.
        if (request.input.empty()) closeIfOpen(input);
        bool exited = false;
        int exitCode = -1;
        char block[8192];
        // Runs until both output pipes close, or until a poll after the exit finds nothing ready.
        while (output >= 0 || error >= 0) {
            pollfd fds[3];
            int count = 0;
            int* owners[3];
            // Only open descriptors are added; owners lets a closed one be set to -1 through the
            // same reference.
            auto watch = [&](int& fd, short events) {
                if (fd < 0) return;
                fds[count] = pollfd{fd, events, 0};
                owners[count++] = &fd;
            };
            watch(output, POLLIN);
            watch(error, POLLIN);
            watch(input, POLLOUT);
            // Once the program itself has ended, what it left running must not hold us: take what is
            // there and stop.
            const int ready = ::poll(fds, static_cast<nfds_t>(count), exited ? 0 : 100);
            if (ready < 0 && errno != EINTR) break;
            if (ready == 0) {
                if (exited) break;
                int childStatus = 0;
                const pid_t done = ::waitpid(pid, &childStatus, WNOHANG);
                if (done == pid) {
                    exited = true;
                    // Same mapping as waitForExit: a normal exit keeps its status, and a death by
                    // signal becomes 128 plus the signal.
                    exitCode = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 128 + WTERMSIG(childStatus);
                }
                continue;
            }
            for (int i = 0; i < count; ++i) {
                if (!fds[i].revents) continue;
                int& fd = *owners[i];
                if (&fd == &input) {
                    const ssize_t sent = ::write(fd, request.input.data() + written, request.input.size() - written);
                    if (sent > 0) written += static_cast<std::size_t>(sent);
                    // stdin closes on a real error (EPIPE once the child closed its end), once all
                    // input is written, or on POLLERR or POLLHUP. EAGAIN and EINTR just wait for
                    // the next POLLOUT.
                    if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == request.input.size() ||
                        (fds[i].revents & (POLLERR | POLLHUP)))
                        closeIfOpen(input);
                    continue;
                }
                // A read of 0 means end of file, and errors other than EINTR and EAGAIN also close
                // the pipe. Each pipe's data is appended in arrival order.
                const ssize_t got = ::read(fd, block, sizeof block);
                if (got > 0)
                    (&fd == &output ? result.output : result.error).append(block, static_cast<std::size_t>(got));
                else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                    closeIfOpen(fd);
            }
        }
        closeIfOpen(input);
        closeIfOpen(output);
        closeIfOpen(error);
        // If the loop ended before the exit was seen (both pipes closed first, or poll failed),
        // this blocks until the program ends.
        if (!exited) exitCode = waitForExit(pid);
        // Removing the pid keeps a later interrupt() from signalling a group id that may have been
        // reused.
        forget(pid);
        result.exitCode = exitCode;
        return result;
    }

    void startDetached(const std::string& program, const std::vector<std::string>& args) override {
        // A zero wait makes the intermediate child exit at once, leaving the program running on
        // its own.
        launchDetached(program, args, std::string(), 0);
    }

    int open(const std::string& target, const std::string& folder) override {
        // Returns 3 when the opener is not on PATH or cannot be launched. Otherwise it returns the
        // opener's exit code if the opener ends within two seconds, else 0.
        if (findProgram(_openers.open).empty()) return 3;
        try {
            return launchDetached(_openers.open, {target}, folder, 2000);
        } catch (const Poco::SystemException&) {
            return 3;
        }
    }

    void openAll(const std::vector<std::string>& files, const std::string& folder) override {
        // The multi-file opener gets "open" followed by the files. An empty list, a missing
        // opener, a launch failure or a nonzero exit code all fall back to opening the folder
        // itself.
        if (!files.empty() && !findProgram(_openers.openMany).empty()) {
            std::vector<std::string> args{"open"};
            args.insert(args.end(), files.begin(), files.end());
            try {
                if (launchDetached(_openers.openMany, args, folder, 2000) == 0) return;
            } catch (const Poco::SystemException&) {
            }
        }
        open(folder, folder);
    }

    void interrupt() override {
        // Kills each recorded program's whole process group with SIGKILL and wakes every wait().
        // run() refuses to start anything until resume().
        std::lock_guard<std::mutex> lock(_mutex);
        _interrupted = true;
        for (const auto& [pid, owner] : _running) ::kill(-pid, SIGKILL);
        _wake.notify_all();
    }

    void interrupt(const std::string& owner) override {
        // The owner stays ended until resume(), so later run() calls for it throw. Only that
        // owner's groups are killed.
        std::lock_guard<std::mutex> lock(_mutex);
        _endedOwners.insert(owner);
        for (const auto& [pid, runner] : _running)
            if (runner == owner) ::kill(-pid, SIGKILL);
        _wake.notify_all();
    }

    void resume() override {
        // Clears both the global flag and every ended owner.
        std::lock_guard<std::mutex> lock(_mutex);
        _interrupted = false;
        _endedOwners.clear();
    }

    // Returns true when the time passed without an interruption applying to owner, and false as
    // soon as one applies. A zero or negative time only checks.
    bool wait(long milliseconds, const std::string& owner) override {
        std::unique_lock<std::mutex> lock(_mutex);
        if (milliseconds <= 0) return !interruptedLocked(owner);
        // wait_for with a predicate returns the predicate's value, which is true when an
        // interruption woke it; hence the negation.
        return !_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return interruptedLocked(owner); });
    }

    std::vector<ProcessInfo> list() override {
        std::vector<ProcessInfo> processes;
        DIR* proc = ::opendir("/proc");
        if (!proc) return processes;
        // Only entries whose whole name is a positive number are processes; "self" and "123x" fail
        // the end check.
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || !end || *end) continue;
            ProcessInfo info;
            info.pid = static_cast<int>(pid);
            info.name = processName(std::string("/proc/") + entry->d_name);
            if (!info.name.empty()) processes.push_back(std::move(info));
        }
        ::closedir(proc);
        // Sorted by pid, since readdir gives no defined order.
        std::sort(processes.begin(), processes.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
        return processes;
    }

    void terminate(int pid) override {
        // 0 and negative ids name process groups (ours among them): never.
        if (pid <= 0) throw Poco::SystemException("cannot kill process");
        // Only SIGTERM is sent, which the program may handle and survive.
        if (::kill(pid, SIGTERM) != 0) throw Poco::SystemException("cannot kill process", errno);
    }

    MemoryStatus memory() override {
        MemoryStatus status;
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        std::uint64_t value = 0;
        std::string unit;
        bool available = false;
        std::uint64_t free = 0, buffers = 0, cached = 0;
        while (meminfo >> key >> value) {
            std::getline(meminfo, unit);
            // meminfo states kB, hence the factor 1024. getline consumes the rest of the line,
            // unit included, so the next read starts at a key.
            if (key == "MemTotal:") status.total = value * 1024;
            if (key == "MemAvailable:") {
                status.available = value * 1024;
                available = true;
            }
            if (key == "MemFree:") free = value * 1024;
            if (key == "Buffers:") buffers = value * 1024;
            if (key == "Cached:") cached = value * 1024;
        }
        // Kernels before 3.14 have no MemAvailable.
        if (!available) status.available = std::min(status.total, free + buffers + cached);
        return status;
    }

    // The first line of /proc/stat sums every CPU in clock ticks, and busy is the total minus idle
    // and iowait. A file that does not start with "cpu" yields the CpuTimes defaults.
    CpuTimes cpuTimes() override {
        std::ifstream stat("/proc/stat");
        std::string label;
        stat >> label;
        CpuTimes times;
        if (label != "cpu") return times;
        // user nice system idle iowait irq softirq steal (guest time is already part of user time)
        std::uint64_t fields[8] = {};
        for (std::uint64_t& field : fields) stat >> field;
        for (std::uint64_t field : fields) times.total += field;
        times.busy = times.total - fields[3] - fields[4];
        return times;
    }

private:
    // Callers must hold _mutex. An empty owner is affected only by the global interrupt.
    bool interruptedLocked(const std::string& owner) const {
        return _interrupted || (!owner.empty() && _endedOwners.count(owner) > 0);
    }

    // Takes the lock itself, so it must be called with _mutex free.
    void forget(pid_t pid) {
        std::lock_guard<std::mutex> lock(_mutex);
        _running.erase(pid);
    }

    // Starts the program in a session of its own through an intermediate child, which ends at once (or
    // waits up to waitMs for the program, to pass on its exit code); the program is then nobody's child
    // here and never becomes a zombie of the server. Returns that exit code, 0 while it still runs.
    int launchDetached(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                       long waitMs) {
        const std::string path = findProgram(program);
        if (path.empty()) cannotLaunch(program, ENOENT);
        ExecArgs args(program, arguments);
        const char* directory = folder.empty() ? nullptr : folder.c_str();
        int status[2];
        if (::pipe2(status, O_CLOEXEC) != 0) cannotLaunch(program, errno);
        const pid_t pid = ::fork();
        // In the intermediate child, setsid starts a new session for it and thus for the program.
        // The program also inherits the signal state reset here.
        if (pid == 0) {
            ::setsid();
            resetSignals();
            const pid_t child = ::fork();
            if (child != 0) {
                // A failed second fork is reported through the status pipe like an exec error.
                if (child < 0) execFailed(status[1]);
                ::close(status[1]);
                // Checks every 10 ms until waitMs has passed. A program that ended in time passes
                // on its exit code, or 4 if it did not exit normally; with waitMs 0 the loop is
                // skipped and the intermediate exits with 0.
                for (long waited = 0; waited < waitMs; waited += 10) {
                    int childStatus = 0;
                    if (::waitpid(child, &childStatus, WNOHANG) == child)
                        ::_exit(WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 4);
                    const struct timespec step {0, 10 * 1000 * 1000};
                    ::nanosleep(&step, nullptr);
                }
                ::_exit(0);
            }
            // All three standard streams go to /dev/null. The extra descriptor, if it is 3 or
            // above, is closed by closeDescriptorsExcept.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            if (directory && ::chdir(directory) != 0) execFailed(status[1]);
            closeDescriptorsExcept(status[1]);
            ::execve(path.c_str(), args.argv(), environ);
            execFailed(status[1]);
        }
        ::close(status[1]);
        if (pid < 0) {
            const int error = errno;
            ::close(status[0]);
            cannotLaunch(program, error);
        }
        // Reaps the intermediate, which ends by itself within about waitMs. The program is then
        // reparented and never waits on the server.
        const int exitCode = waitForExit(pid);
        // Read after the wait. It returns 0 once the program's exec closes the last write end, or
        // the errno that the program or the intermediate wrote.
        const int execError = readExecError(status[0]);
        if (execError) cannotLaunch(program, execError);
        return exitCode;
    }

    const OpenerPrograms _openers;
    // Guards _running, _endedOwners and _interrupted; _wake is notified while it is held.
    std::mutex _mutex;
    std::condition_variable _wake;
    std::map<pid_t, std::string> _running;   // the programs run() waits for, with their owners
    std::set<std::string> _endedOwners;      // owners interrupted for good (until resume)
    bool _interrupted = false;
};

} // namespace

// LinuxProcesses keeps its own copy of the opener programs.
std::unique_ptr<Processes> Processes::create(const OpenerPrograms& openers) {
    return std::make_unique<LinuxProcesses>(openers);
}

} // namespace Quenlor::Platform
