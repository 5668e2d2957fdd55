// ErrorWriter: the one writer of standard-error lines, each whole. Report (the
// listener's) never waits: a line that cannot go at once is not written. Record waits
// on its caller's thread until the line is taken. Any thread may use it.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "server/line_interval.h"

namespace orvane {

// The syslog priority a line carries when standard error is the journal.
enum class LinePriority { kError = 3, kWarning = 4, kInfo = 6 };

class ErrorWriter {
 public:
  // journal: fd is the journal's stream, so each line starts with "<N>", its priority.
  explicit ErrorWriter(int fd = STDERR_FILENO, bool journal = false);
  ErrorWriter(const ErrorWriter&) = delete;
  ErrorWriter& operator=(const ErrorWriter&) = delete;

  // One line without its LF, waiting as long as the descriptor takes nothing; false
  // only when the descriptor fails (the line is lost) or memory runs out.
  bool Record(std::string_view line, LinePriority priority) const;
  // One line without its LF, only if it can start at once without waiting (its rest
  // then goes first at the next line or Flush); false when it was not written.
  bool Report(std::string_view line, LinePriority priority) const noexcept;
  // Writes what is left of a started line, without waiting.
  void Flush() const noexcept;

  // A sink for a LineInterval of the listener's reports at `priority`; this writer
  // must outlive it.
  LineInterval::Sink ReportSink(LinePriority priority) const;

 private:
  std::string Compose(std::string_view line, LinePriority priority) const;
  // Bytes written without waiting (0 when none can go now), or -1 when the
  // descriptor failed.
  long WriteNow(const char* data, std::size_t size) const;
  // Drains pending_ without waiting (wait false) or until it is written (wait
  // true); false when some of it is left. Called under write_.
  bool Drain(bool wait) const;

  const int fd_;
  const bool journal_;
  const bool socket_;  // a stream socket (the journal's): sends never wait
  mutable std::mutex write_;
  mutable std::string pending_;  // under write_: the unwritten rest of the line in progress
};

}  // namespace orvane
