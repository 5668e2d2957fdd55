// Console lines and the wait on standard input.
#include "app/console.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane {

namespace {

[[noreturn]] void SleepForever() {
  for (;;) {
    timespec step{0, 250'000'000};
    while (::nanosleep(&step, &step) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void WriteLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: the service still runs
    next += n;
    left -= static_cast<std::size_t>(n);
  }
}

void WaitForReleaseLine() {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(n)) != nullptr) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    SleepForever();
  }
}

}  // namespace orvane
