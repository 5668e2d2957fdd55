// Refused connections held open, unread, until they show whether they asked for
// anything: a line is reported for one that sends a byte or stays silent for the
// whole silence (2 s), and one that ends without a byte (a probe that connects and
// closes) is closed without a word. At most kMaxHeld wait at once; the listener
// polls them beside its listening socket, so none needs a thread, and none counts
// as a live connection. Not thread-safe: only the listener uses it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "server/ip_address.h"
#include "server/refusal_log.h"

namespace orvane {

struct Refusal {
  enum class Reason { kAddress, kUser, kOverLimit };
  Reason reason = Reason::kAddress;
  IpAddress peer;
  std::optional<uid_t> owner;  // kUser: the socket's owner, when it was found
  std::size_t limit = 0;       // kOverLimit: the connections being served
};

// Writes the refusal's line through the log (rate-limited like every refusal).
void Report(RefusalLog& log, const Refusal& refusal);

class RefusalHold {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxHeld = 64;
  static constexpr std::chrono::milliseconds kSilence{2000};

  explicit RefusalHold(std::chrono::milliseconds silence = kSilence);

  // Takes the socket to wait on. False when kMaxHeld already wait: the socket is
  // closed at once and the caller accounts for the refusal.
  bool Hold(UniqueFd socket, const Refusal& refusal, Clock::time_point now) noexcept;

  bool empty() const { return held_.empty(); }
  std::size_t size() const { return held_.size(); }

  // Appends one entry per held socket, in the order Settle expects them back.
  void AddTo(std::vector<pollfd>& ready) const;
  // How long the listener may wait for the next socket's silence to end, at most
  // `longest` milliseconds.
  int WaitMs(Clock::time_point now, int longest) const;
  // Given the entries AddTo appended, after poll filled them in: reports each
  // socket that sent a byte or whose silence is over, closes those and every socket
  // that ended without a byte, and keeps the rest. A line that cannot be written
  // (out of memory) is lost; the socket is closed all the same.
  void Settle(const pollfd* ready, std::size_t count, Clock::time_point now, RefusalLog& log);
  // Closes every held socket without a line (release).
  void Clear() { held_.clear(); }

 private:
  struct Held {
    UniqueFd socket;
    Refusal refusal;
    Clock::time_point due;
  };
  enum class Outcome { kWaiting, kReport, kCloseQuietly };
  static Outcome Look(const Held& held, short revents, Clock::time_point now);

  const std::chrono::milliseconds silence_;
  std::vector<Held> held_;  // in hold order, so the first is the first due
};

}  // namespace orvane
