// What the listener does when accept fails for want of descriptors or memory: the
// waiting peer stays queued (the caller pauses instead of retrying at once), and
// the shortage is reported on standard error, one line at most per interval.
// Not thread-safe: only the listener uses it; Report never throws.
#pragma once

#include <chrono>

#include "server/line_interval.h"

namespace orvane {

// EMFILE, ENFILE, ENOBUFS and ENOMEM: the connection stays in the listen queue, so
// accepting again at once fails the same way.
bool IsAcceptShortage(int error);

class AcceptShortageLog {
 public:
  using Clock = LineInterval::Clock;
  using Sink = LineInterval::Sink;

  static constexpr std::chrono::seconds kInterval{60};

  // An empty sink writes to standard error; an empty clock is steady_clock.
  explicit AcceptShortageLog(Sink sink = {}, Clock clock = {});

  // Reports a failed accept unless a line left less than an interval ago.
  void Report(int error) noexcept;

 private:
  LineInterval lines_;
};

}  // namespace orvane
