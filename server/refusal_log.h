// Refusal lines, at most one per second (the clock is handed in); refusals held
// back, or whose line the sink could not take, are counted on the next line or by
// Tick. Not thread-safe: the listener's alone.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/ip_address.h"
#include "server/line_interval.h"

namespace orvane {

class RefusalLog {
 public:
  using Clock = LineInterval::Clock;
  using Sink = LineInterval::Sink;

  static constexpr std::chrono::seconds kInterval{1};

  // An empty sink writes to standard error on its own; the server hands it the
  // sink of its ErrorWriter instead, so the lines never split another. An empty
  // clock is steady_clock.
  explicit RefusalLog(Sink sink = {}, Clock clock = {});

  // A peer the address check refused.
  void Refused(const IpAddress& peer);
  // A peer on this host whose socket belongs to a user not served (its uid), or
  // whose socket's owner could not be found (nothing).
  void RefusedUser(const IpAddress& peer, std::optional<uid_t> owner);
  // A peer that came while `limit` connections were being served.
  void RefusedOverLimit(const IpAddress& peer, std::size_t limit);
  // A refusal that gets no line of its own: it only joins the count.
  void Count();
  // Called on every listener pass, so a count left by the last burst still shows.
  void Tick();

 private:
  // refusals: how many refusals the line itself reports (1, or 0 for a bare count).
  void Emit(std::string line, std::chrono::steady_clock::time_point now, std::uint64_t refusals);
  // Counts the refusal instead when the interval is not over.
  bool HeldBack(std::chrono::steady_clock::time_point now);
  // "refused connection from <peer><details>", with the count held back so far.
  std::string Line(const IpAddress& peer, std::string_view details) const;

  LineInterval lines_;
  std::uint64_t unshown_ = 0;
};

}  // namespace orvane
