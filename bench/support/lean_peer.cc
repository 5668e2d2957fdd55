// Loopback client calls kept to the bare minimum (socket, connect, send, recv,
// close), so the client's own cost weighs the same on the service and the floor.
#include "bench/support/lean_peer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "client/request.h"
#include "protocol/little_endian.h"
#include "tests/support/loopback.h"

namespace orvane::bench {

namespace {
// Supplies both ends of one fixed exchange, the encoded request and the reply bytes it should
// draw, and the calls that carry it over a loopback socket. A caller builds the two strings once,
// connects, and may then repeat RoundTrip on the same descriptor.
constexpr std::int32_t kRemoveFileCode = 6;
}  // namespace

std::string RemoveFileRequest(std::string_view path) {
  return client::EncodeRequest(kRemoveFileCode, path);
}

std::string MissingFileReply() {
  const std::string_view text = "RemoveFile failed: 2";
  char prefix[4];
  // The text is 20 characters long, so the prefix holds 20 and the whole reply is 24 bytes.
  EncodeInt32(static_cast<std::int32_t>(text.size()), prefix);
  return std::string(prefix, sizeof prefix) + std::string(text);
}

UniqueFd ConnectLoopback(std::uint16_t port, std::chrono::seconds io_timeout) {
  return testing::ConnectLoopback(port, {.io_timeout = io_timeout});
}

bool RoundTrip(int fd, std::string_view request, std::string_view expected) {
  while (!request.empty()) {
    const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  char reply[256];
  // Refused before any recv, so the loop below cannot write past the 256-byte buffer.
  if (expected.size() > sizeof reply) return false;
  std::size_t have = 0;
  while (have < expected.size()) {
    // Asking for just the missing bytes leaves anything after this reply in the socket. A return
    // of 0 means the peer closed early and counts as failure.
    const ssize_t n = ::recv(fd, reply + have, expected.size() - have, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  return std::memcmp(reply, expected.data(), expected.size()) == 0;
}

}  // namespace orvane::bench
