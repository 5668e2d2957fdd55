// ServerCounts: what a server has done so far, for a status line. A plain value,
// read from the server's counters without stopping it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

struct ServerCounts {
  std::size_t connections = 0;  // live now
  std::uint64_t requests = 0;   // requests served since start (counted as each one ran)
  std::uint64_t refused = 0;    // connections refused since start
};

}  // namespace orvane
