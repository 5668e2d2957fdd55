// What /proc tells about a running process: its scheduler state and the CPU time
// it has used, for spin detectors and job-control tests. Bounds, not speed tests.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace orvane::testing {

// The state letter of /proc/<pid>/stat ('R', 'S', 'T' for stopped, ...), or '?'.
char ProcessState(pid_t pid);

// User plus system time of all the process's threads so far.
std::chrono::milliseconds CpuTime(pid_t pid);

// CPU time used over a wall-clock span of about `span`, as a share of that span;
// a process that spins on a core comes close to 1, one that waits close to 0.
double CpuShare(pid_t pid, std::chrono::milliseconds span);

}  // namespace orvane::testing
