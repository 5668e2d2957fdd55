// Held refused sockets, settled by what the listener's poll saw on them.
#include "server/refusal_hold.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace orvane {

void Report(RefusalLog& log, const Refusal& refusal) {
  switch (refusal.reason) {
    case Refusal::Reason::kAddress:
      log.Refused(refusal.peer);
      return;
    case Refusal::Reason::kUser:
      log.RefusedUser(refusal.peer, refusal.owner);
      return;
    case Refusal::Reason::kOverLimit:
      log.RefusedOverLimit(refusal.peer, refusal.limit);
      return;
  }
}

RefusalHold::RefusalHold(std::chrono::milliseconds silence) : silence_(silence) {
  held_.reserve(kMaxHeld);
}

bool RefusalHold::Hold(UniqueFd socket, const Refusal& refusal, Clock::time_point now) noexcept {
  if (held_.size() >= kMaxHeld) return false;
  // Within the capacity reserved at construction: no allocation, nothing thrown.
  held_.push_back(Held{std::move(socket), refusal, now + silence_});
  return true;
}

void RefusalHold::AddTo(std::vector<pollfd>& ready) const {
  for (const Held& held : held_) ready.push_back(pollfd{held.socket.get(), POLLIN, 0});
}

int RefusalHold::WaitMs(Clock::time_point now, int longest) const {
  if (held_.empty()) return longest;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(held_.front().due - now);
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, longest));
}

RefusalHold::Outcome RefusalHold::Look(const Held& held, short revents, Clock::time_point now) {
  if (revents != 0) {
    // Only whether a byte came matters; what it was is never read further.
    char byte;
    ssize_t got;
    do {
      got = ::recv(held.socket.get(), &byte, 1, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return Outcome::kReport;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Outcome::kCloseQuietly;
  }
  return now >= held.due ? Outcome::kReport : Outcome::kWaiting;
}

void RefusalHold::Settle(const pollfd* ready, std::size_t count, Clock::time_point now,
                         RefusalLog& log) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Outcome outcome = Look(held_[i], i < count ? ready[i].revents : 0, now);
    if (outcome == Outcome::kWaiting) {
      if (kept != i) held_[kept] = std::move(held_[i]);
      ++kept;
      continue;
    }
    held_[i].socket.reset();
    if (outcome != Outcome::kReport) continue;
    try {
      Report(log, held_[i].refusal);
    } catch (...) {
      // Out of memory for the line: the peer is refused all the same.
    }
  }
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(kept), held_.end());
}

}  // namespace orvane
