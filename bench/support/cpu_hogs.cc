// The busy loop reads the monotonic clock every few million iterations, so its time
// limit ends it even when nobody is left to kill it.
#include "bench/support/cpu_hogs.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace orvane::bench {

namespace {

std::int64_t MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

[[noreturn]] void Spin(pid_t parent, std::chrono::seconds limit) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  const std::int64_t end = MonotonicSeconds() + limit.count();
  volatile std::uint64_t sink = 0;
  while (MonotonicSeconds() < end) {
    for (std::uint64_t i = 0; i < 4'000'000; ++i) sink = sink + i;
  }
  ::_exit(0);
}

}  // namespace

CpuHogs::CpuHogs(std::size_t count, std::chrono::seconds limit) {
  const pid_t parent = ::getpid();
  for (std::size_t i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) Spin(parent, limit);
    pids_.push_back(pid);
  }
}

CpuHogs::~CpuHogs() {
  for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace orvane::bench
