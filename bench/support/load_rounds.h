// Timed load loops shared by the round-trip and accept benchmarks. Every loop is
// bounded by a time window and a request count, and stops at its first failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::bench {

struct LoadResult {
  double per_second = 0;  // completed round trips per second of the window
  std::size_t done = 0;
  std::size_t failures = 0;  // connects or round trips that failed
  // CPU time of the whole process (clients and in-process server) per round trip:
  // steadier than the rate on a busy host, whose other work only delays the rate.
  double cpu_us_per_op = 0;
};

// `connections` clients, each on its own thread and connection, send `request`
// back to back and check every reply against `expected`.
LoadResult KeepAliveRound(std::uint16_t port, std::size_t connections, const std::string& request,
                          const std::string& expected, std::chrono::milliseconds window);

// `clients` threads each repeat: connect, one round trip, close.
LoadResult ConnectRound(std::uint16_t port, std::size_t clients, const std::string& request,
                        const std::string& expected, std::chrono::milliseconds window);

}  // namespace orvane::bench
