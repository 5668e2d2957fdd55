// Rate-limited lines about refused peers.
#include "server/refusal_log.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "server/connection_limits.h"
#include "server/local_users.h"
#include "server/peer_check.h"

namespace orvane {

namespace {

constexpr std::string_view kPrefix = "orvane-proxy: ";

std::string UnshownText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " more refusal not shown" : " more refusals not shown");
}

}  // namespace

RefusalLog::RefusalLog(Sink sink, Clock clock)
    : lines_(kInterval, std::move(sink), std::move(clock)) {}

void RefusalLog::Emit(std::string line, std::chrono::steady_clock::time_point now,
                      std::uint64_t refusals) {
  const std::uint64_t counted = unshown_;
  unshown_ = 0;
  // A line the writer could not take at once leaves its refusals among those not shown.
  if (!lines_.Write(line, now)) unshown_ = counted + refusals;
}

bool RefusalLog::HeldBack(std::chrono::steady_clock::time_point now) {
  if (lines_.Open(now)) return false;
  ++unshown_;
  return true;
}

std::string RefusalLog::Line(const IpAddress& peer, std::string_view details) const {
  std::string line(kPrefix);
  line.append("refused connection from ").append(AddressText(peer)).append(details);
  if (unshown_ > 0) line.append("; ").append(UnshownText(unshown_));
  return line;
}

void RefusalLog::Refused(const IpAddress& peer) {
  const auto now = lines_.Now();
  if (HeldBack(now)) return;
  Emit(Line(peer, std::string(" (not allowed; add it to ") + PeerCheck::kVariable + ")"), now, 1);
}

void RefusalLog::RefusedUser(const IpAddress& peer, std::optional<uid_t> owner) {
  const auto now = lines_.Now();
  if (HeldBack(now)) return;
  const std::string details =
      owner ? " uid " + std::to_string(*owner) + " (not allowed; add it to " +
                  LocalUsers::kVariable + ")"
            : std::string(" (owner of its socket not found; only root and ") +
                  LocalUsers::kVariable + " are served)";
  Emit(Line(peer, details), now, 1);
}

void RefusalLog::RefusedOverLimit(const IpAddress& peer, std::size_t limit) {
  const auto now = lines_.Now();
  if (HeldBack(now)) return;
  Emit(Line(peer, " (connection limit reached: " + std::string(ConnectionLimits::kMaxConnectionsVariable) +
                      " is " + std::to_string(limit) + ")"),
       now, 1);
}

void RefusalLog::Count() { ++unshown_; }

void RefusalLog::Tick() {
  if (unshown_ == 0) return;
  const auto now = lines_.Now();
  if (!lines_.Open(now)) return;
  Emit(std::string(kPrefix) + UnshownText(unshown_), now, 0);
}

}  // namespace orvane
