// Terminal stops and the wait on standard input.
#include "app/console.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

namespace {

constexpr long kStepNanoseconds = 250'000'000;
constexpr int kStepMilliseconds = 250;

void SleepStep() {
  timespec step{0, kStepNanoseconds};
  while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void SleepForever() {
  for (;;) SleepStep();
}

}  // namespace

void IgnoreTerminalStops() {
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
}

void WaitForReleaseLine() {
  char buffer[512];
  std::size_t without_line = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return;
      without_line += static_cast<std::size_t>(n);
      // Input that never brings a line (/dev/zero, a binary file) would keep this
      // thread reading for ever; no operator types that much without pressing enter.
      if (without_line >= kLongestReleaseLine) SleepForever();
      continue;
    }
    if (n == 0) SleepForever();
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EIO) {
      // A terminal refuses reads from a background process group (SIGTTIN is
      // ignored): nothing to read until the shell brings the service to the
      // foreground, so look again a step later.
      SleepStep();
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      // Standard input inherited in non-blocking mode.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      ::poll(&ready, 1, kStepMilliseconds);
    } else {
      SleepForever();
    }
  }
}

}  // namespace orvane
