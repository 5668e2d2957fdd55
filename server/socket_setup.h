// The socket helpers: listening sockets (each failure one StartError with the text
// an admin sees, nothing left open) and the options of an accepted socket. The rest
// of the server sets no socket option itself.
#pragma once

#include <cstdint>
#include <string>

#include "base/start_error.h"
#include "base/unique_fd.h"
#include "server/ip_address.h"

namespace orvane {

inline constexpr const char* kBindFailedMessage =
    "Could not bind socket. Address and port are already in use.";
inline constexpr const char* kThreadFailedMessage = "Failed to create new thread";

// Returns a listening socket on 0.0.0.0:port, the default listener, whose
// failures keep their long-standing texts.
UniqueFd OpenListenSocket(std::uint16_t port, int backlog);

// Returns a listening socket on an address the admin named. An IPv6 socket takes
// IPv6 peers only, so "[::]" and "0.0.0.0" can both be named. Any failure throws
// StartError "Cannot listen on ORVANE_LISTEN address <address:port>: <reason>".
UniqueFd OpenListenSocketAt(const Endpoint& where, int backlog);

// TCP keepalive on an accepted socket, so a peer that vanished (crashed, cut off)
// is found within about ten minutes: probes after kKeepAliveIdleS seconds of
// silence, kKeepAliveProbes of them kKeepAliveIntervalS apart. False when the socket
// refused an option.
inline constexpr int kKeepAliveIdleS = 300;
inline constexpr int kKeepAliveIntervalS = 60;
inline constexpr int kKeepAliveProbes = 5;
bool KeepPeerAlive(int fd);

// The port a socket is bound to (useful when asked for port 0), IPv4 or IPv6.
std::uint16_t BoundPort(int fd);

}  // namespace orvane
