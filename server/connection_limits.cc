// The two limit settings: plain decimal counts.
#include "server/connection_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "base/start_error.h"

namespace orvane {

namespace {

// Digits only: from_chars alone would take a leading '-' and stop at the first
// character that is not a digit.
std::uint64_t ParseCount(const char* variable, std::string_view setting) {
  // from_chars reports an error on empty input, so an empty setting must leave here to mean off.
  if (setting.empty()) return 0;
  std::uint64_t value = 0;
  const bool digits = std::all_of(setting.begin(), setting.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, error] = std::from_chars(setting.data(), setting.data() + setting.size(), value);
  // A count past 64 bits, such as 18446744073709551616, is all digits and is caught only through
  // error.
  if (!digits || error != std::errc() || end != setting.data() + setting.size()) {
    throw StartError("Invalid " + std::string(variable) + " value: " + std::string(setting));
  }
  return value;
}

}  // namespace

std::size_t ConnectionLimits::ParseMaxConnections(std::string_view setting) {
  const std::uint64_t value = ParseCount(kMaxConnectionsVariable, setting);
  // True only where size_t is narrower than 64 bits: with 32, 4294967296 would be cast to 0 and so
  // lift the limit.
  if (value > std::numeric_limits<std::size_t>::max()) {
    throw StartError("Invalid " + std::string(kMaxConnectionsVariable) + " value: " +
                     std::string(setting));
  }
  return static_cast<std::size_t>(value);
}

std::chrono::seconds ConnectionLimits::ParseTimeout(std::string_view setting) {
  const std::uint64_t value = ParseCount(kTimeoutVariable, setting);
  const auto longest = static_cast<std::uint64_t>(kLongestTimeout.count());
  // Cut before the cast, since a count above the int64_t range would turn negative: 9999999999
  // becomes 3155695200, a hundred years of 31556952 seconds each.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(value, longest)));
}

}  // namespace orvane
