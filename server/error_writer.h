// ErrorWriter: the agent's one writer of standard-error lines. The server owns one
// and hands it to everything that reports there (the command record, the refusal
// and accept-shortage lines), so each line leaves whole, in one WriteLine under one
// lock, and no line ever splits another, whatever their lengths or threads.
// Write may be called from any thread; a line the descriptor does not take, or one
// there is no memory for, is lost rather than stopping the caller.
#pragma once

#include <unistd.h>

#include <functional>
#include <mutex>
#include <string_view>

namespace orvane {

class ErrorWriter {
 public:
  // Lines go to fd: standard error unless a test passes its own.
  explicit ErrorWriter(int fd = STDERR_FILENO) : fd_(fd) {}
  ErrorWriter(const ErrorWriter&) = delete;
  ErrorWriter& operator=(const ErrorWriter&) = delete;

  // One line, without its LF.
  void Write(std::string_view line) const;

  // A line sink (RefusalLog::Sink) that writes here; this writer must outlive it.
  std::function<void(std::string_view)> Sink() const;

 private:
  int fd_;
  // Held for one write: a line longer than a pipe's atomic size still never mixes.
  mutable std::mutex write_;
};

}  // namespace orvane
