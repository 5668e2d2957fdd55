// Limits an operator can set on connections, both off by default: how many may be
// served at once, and how long one may go without progress before it is closed.
// Parsing a malformed setting throws StartError naming the bad value.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvane {

struct ConnectionLimits {
  static constexpr const char* kMaxConnectionsVariable = "ORVANE_MAX_CONNECTIONS";
  static constexpr const char* kTimeoutVariable = "ORVANE_TIMEOUT";
  // Longer timeouts are taken as this one: longer than any connection lives anyway.
  static constexpr std::chrono::seconds kLongestTimeout{std::chrono::years(100)};

  // Live connections served at once; beyond them a new one is refused. 0: no limit.
  std::size_t max_connections = 0;
  // A connection that receives no byte for this long while it waits for a request,
  // or sends none while its reply is pending, is closed. 0: never.
  std::chrono::seconds timeout{0};

  // Each setting is decimal digits; unset, empty or "0" is off. Anything else ("-1",
  // "abc", "0x10", " 5", a number too large to hold) throws StartError
  // "Invalid ORVANE_MAX_CONNECTIONS value: <value>" or "Invalid ORVANE_TIMEOUT value: <value>".
  static std::size_t ParseMaxConnections(std::string_view setting);
  static std::chrono::seconds ParseTimeout(std::string_view setting);
};

}  // namespace orvane
