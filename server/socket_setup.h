// Opening the listening socket (IPv4, every local address, SO_REUSEADDR, backlog)
// and the start-failure texts that go with it. Every failure throws StartError,
// after closing whatever had been opened; on success the caller owns the socket.
#pragma once

#include <cstdint>
#include <string>

#include "base/start_error.h"
#include "base/unique_fd.h"

namespace orvane {

inline constexpr const char* kBindFailedMessage =
    "Could not bind socket. Address and port are already in use.";
inline constexpr const char* kThreadFailedMessage = "Failed to create new thread";

// "Socket Error # <n>" CR LF and a short description of n (empty when unknown).
std::string SocketErrorMessage(int error);

// Returns a listening socket on 0.0.0.0:port.
UniqueFd OpenListenSocket(std::uint16_t port, int backlog);

// The port a socket is bound to (useful when asked for port 0).
std::uint16_t BoundPort(int fd);

}  // namespace orvane
