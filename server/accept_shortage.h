// Reports accepts that failed for want of descriptors or memory, one line at most per
// interval; a line the sink could not take is counted on the next. The waiting peer
// stays queued (the caller pauses). Not thread-safe: the listener's; never throws.
#pragma once

#include <chrono>
#include <cstdint>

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
  std::uint64_t unwritten_ = 0;
};

}  // namespace orvane
