// The rate limit of the listener's standard-error reports: one line at most per
// interval, written through a sink (standard error when none is given) and timed by
// a clock (steady_clock when none is given). Not thread-safe: one user, the listener.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "base/write_line.h"

namespace orvane {

class LineInterval {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // One line without its LF; true when it was written, false when it could not go
  // at once (the caller counts it).
  using Sink = std::function<bool(std::string_view line)>;
  using TimePoint = std::chrono::steady_clock::time_point;

  LineInterval(std::chrono::steady_clock::duration interval, Sink sink, Clock clock)
      : interval_(interval),
        sink_(sink ? std::move(sink) : Sink(WriteToStandardError)),
        clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

  TimePoint Now() const { return clock_(); }
  // No line yet, or the interval since the last one has passed.
  bool Open(TimePoint now) const { return !printed_any_ || now - last_line_ >= interval_; }
  // Writes the line and starts a new interval at now, whether the sink took it or not.
  bool Write(std::string_view line, TimePoint now) {
    printed_any_ = true;
    last_line_ = now;
    return sink_(line);
  }

 private:
  static bool WriteToStandardError(std::string_view line) {
    WriteLine(STDERR_FILENO, line);
    return true;
  }

  std::chrono::steady_clock::duration interval_;
  Sink sink_;
  Clock clock_;
  bool printed_any_ = false;
  TimePoint last_line_{};
};

}  // namespace orvane
