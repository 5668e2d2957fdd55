#include "base/write_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane {

void WriteLine(int fd, std::string_view text) {
  std::string line;
  try {
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
  } catch (...) {
    return;  // out of memory for a report line: the service goes on without it
  }
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    next += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace orvane
