// The one way tests and benchmarks set up TCP on this host: a listener on an
// ephemeral (or given) port of a loopback address, and a connected socket to one.
// Both hand back a UniqueFd; addresses may be IPv4 or IPv6 literals.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/unique_fd.h"

namespace orvane::testing {

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

struct ListenOptions {
  int backlog = 4;
  const char* address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral one, read back into Listener::port
  bool reuse_address = false;  // SO_REUSEADDR, for a fixed port that may be in TIME_WAIT
};

// Listens on address:port; throws std::runtime_error when any step fails.
Listener ListenLoopback(const ListenOptions& options = {});

struct ConnectOptions {
  const char* address = "127.0.0.1";
  const char* from = nullptr;  // when given, the local address bound before connecting
  // When non-zero, SO_SNDTIMEO and SO_RCVTIMEO (the first also bounds the connect).
  std::chrono::seconds io_timeout{0};
  int receive_buffer = 0;  // when non-zero, SO_RCVBUF, set before connecting
};

// A socket connected to address:port, or an empty UniqueFd when any step fails.
UniqueFd ConnectLoopback(std::uint16_t port, const ConnectOptions& options = {});

// Whether this machine's loopback has ::1 (a socket can be bound to it).
bool HasIpv6Loopback();

}  // namespace orvane::testing
