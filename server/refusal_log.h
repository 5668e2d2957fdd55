// Reports refused peers on standard error without letting a scan flood a journal:
// at most one line per interval (one second). Refusals inside the interval are
// counted and the count rides on the next line, or on a line of its own when Tick
// finds them waiting after the interval. Not thread-safe: only the listener uses it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orvane {

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view line)>;  // one line, no LF

  static constexpr std::chrono::seconds kInterval{1};

  // An empty sink writes to standard error; an empty clock is steady_clock.
  explicit RefusalLog(Sink sink = {}, Clock clock = {});

  void Refused(const in_addr& peer);
  // Called on every listener pass, so a count left by the last burst still shows.
  void Tick();

 private:
  bool IntervalOver(std::chrono::steady_clock::time_point now) const;
  void Emit(std::string line, std::chrono::steady_clock::time_point now);

  Sink sink_;
  Clock clock_;
  bool printed_any_ = false;
  std::chrono::steady_clock::time_point last_line_{};
  std::uint64_t unshown_ = 0;
};

// Writes the line and an LF to standard error in one write.
void WriteErrorLine(std::string_view line);

}  // namespace orvane
