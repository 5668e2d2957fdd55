// ServerCounts: what TOrvaneProxy::Counts() reports of its connections, read at
// any time from any thread. The figures are taken one at a time, not under one
// lock, so a snapshot may be a request or a connection apart from itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

struct ServerCounts {
  std::size_t connections = 0;  // live now
  std::uint64_t requests = 0;   // served since start
  std::uint64_t refused = 0;    // refused since start
};

}  // namespace orvane
