// Hands the next child process a pipe as its standard error while the test keeps
// its own: redirect, start the child, then Restore(). Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace orvane::testing {

using namespace std::chrono_literals;

class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = fds[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);  // the copy on 2 is inherited, the original is not
    ::close(fds[1]);
  }
  ~StderrPipe() {
    Restore();
    ::close(read_fd_);
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // The first complete line (without LF), or "" when none came in time.
  std::string FirstLine(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd ready{read_fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) return "";
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_.substr(0, text_.find('\n'));
  }

 private:
  int read_fd_ = -1;
  int saved_ = -1;
  std::string text_;
};

}  // namespace orvane::testing
