/*
 * Reads another process's resident memory from /proc/<pid>/status and its CPU time from
 * /proc/<pid>/stat, returning nullopt when the file or field cannot be read, and raises this
 * process's open-file soft limit to its hard limit; the three functions share no state and need no
 * call order.
 */
#include "ProcessUsage.h"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace Quenlor::Load {

std::optional<int64_t> residentKilobytes(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Only the VmRSS line counts, and its value is the first number after the label; if that
        // number does not parse, the scan goes on to the next line.
        if (line.compare(0, 6, "VmRSS:") == 0) {
            std::istringstream fields(line.substr(6));
            int64_t kb = 0;
            if (fields >> kb)
                return kb;
        }
    }
    // A process that is gone leaves the stream unopened, so the loop never runs and this is
    // reached.
    return std::nullopt;
}

std::optional<double> cpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    // After the name: state(3) ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15)
    std::string field;
    // Skips the eleven fields from state to cmajflt, so the next two reads land on utime and
    // stime.
    for (int i = 3; i <= 13; ++i)
        if (!(fields >> field))
            return std::nullopt;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return std::nullopt;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Converts clock ticks to seconds: utime 250 plus stime 50 at 100 ticks per second gives 3.0
    // s. When sysconf reports no positive value, 100 is used.
    return static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
}

uint64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // The result of setrlimit is not checked; reading the limit again makes the return value
        // the soft limit actually in force.
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

} // namespace Quenlor::Load
