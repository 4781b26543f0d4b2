#pragma once
// What another process costs, read from /proc: resident memory and CPU time.

#include <cstdint>
#include <optional>

namespace Quenlor::Load {

// VmRSS of the process in kilobytes; nullopt when it cannot be read.
std::optional<int64_t> residentKilobytes(int pid);

// utime + stime of the process in seconds; nullopt when it cannot be read.
std::optional<double> cpuSeconds(int pid);

// Raises this process's open-file limit to its hard limit; returns the new soft limit.
uint64_t raiseOpenFileLimit();

} // namespace Quenlor::Load
