// Hands the next child process a pipe as its standard error while the test keeps
// its own: redirect, start the child, then Restore(). Every wait is bounded.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "tests/support/pipe.h"

namespace orvane::testing {

using namespace std::chrono_literals;

class StderrPipe {
 public:
  StderrPipe() {
    Pipe pipe = MakePipe();
    read_ = std::move(pipe.read);
    saved_.reset(::dup(STDERR_FILENO));
    ::dup2(pipe.write.get(), STDERR_FILENO);  // the copy on 2 is inherited, the original is not
  }
  ~StderrPipe() { Restore(); }
  void Restore() {
    if (!saved_) return;
    ::dup2(saved_.get(), STDERR_FILENO);
    saved_.reset();
  }
  // The first complete line (without LF), or "" when none came in time.
  std::string FirstLine(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd ready{read_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
      if (n <= 0) return "";
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_.substr(0, text_.find('\n'));
  }

 private:
  UniqueFd read_;
  UniqueFd saved_;
  std::string text_;
};

}  // namespace orvane::testing
