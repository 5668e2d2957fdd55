// A pipe whose two ends are owned: both close-on-exec, each closed on every path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "base/unique_fd.h"

namespace orvane::testing {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Throws std::runtime_error when the pipe cannot be made.
inline Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace orvane::testing
