// fork, port over a pipe, SIGKILL and waitpid; /proc/<pid>/status parsing.
#include "bench/support/server_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace orvane::bench {

namespace {

constexpr int kPortWaitMs = 10000;
// A bound in case nobody ends it (its parent's death already does): longer than the
// longest benchmark, a full cold walk run taking up to an hour on a slow host.
constexpr int kChildLifetimeSeconds = 3 * 60 * 60;

[[noreturn]] void RunChild(const std::function<std::uint16_t()>& start, UniqueFd report,
                           pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before prctl took effect, no death signal would come; the changed parent
  // pid shows that case.
  if (::getppid() != parent) ::_exit(1);
  std::uint16_t port = 0;
  try {
    port = start();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "server child: %s\n", failure.what());
  }
  // Written even when start failed, so the parent reads 0 at once instead of waiting out its
  // limit.
  const ssize_t written = ::write(report.get(), &port, sizeof port);
  report.reset();
  if (written != sizeof port || port == 0) ::_exit(1);
  for (int second = 0; second < kChildLifetimeSeconds; ++second) ::sleep(1);
  ::_exit(0);
}

}  // namespace

ServerChild::ServerChild(const std::function<std::uint16_t()>& start) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  UniqueFd report_read(ends[0]);
  UniqueFd report_write(ends[1]);
  const pid_t parent = ::getpid();
  // Unwritten stdio output would otherwise be copied into the child and could appear twice.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    report_read.reset();
    RunChild(start, std::move(report_write), parent);
  }
  // With the parent's copy closed, a child that dies early ends the pipe: poll wakes, read returns
  // 0 bytes and port_ stays 0.
  report_write.reset();
  if (pid_ < 0) return;
  pollfd ready{report_read.get(), POLLIN, 0};
  std::uint16_t port = 0;
  if (::poll(&ready, 1, kPortWaitMs) == 1 &&
      ::read(report_read.get(), &port, sizeof port) == sizeof port) {
    port_ = port;
  }
}

ServerChild::~ServerChild() {
  // After a failed fork pid_ is -1, and kill would take that as every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

ProcessStatus ReadStatus(pid_t pid) {
  ProcessStatus status;
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(file, line)) {
    // The number parse skips the blanks and stops at the unit, so "VmRSS:   1234 kB" gives 1234. A
    // line that is absent leaves its field at -1.
    if (line.rfind("VmRSS:", 0) == 0) status.rss_kib = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) status.peak_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) status.threads = std::stol(line.substr(8));
  }
  return status;
}

bool ResetPeakRss(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  // Pushes the write out now, so that a refusal by the kernel shows in the stream state returned
  // below.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace orvane::bench
