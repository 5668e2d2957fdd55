// Raw loopback peer for framing tests.
#include "tests/support/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "protocol/little_endian.h"
#include "tests/support/loopback.h"

namespace orvane::testing {

RawPeer::RawPeer(std::uint16_t port, const char* address, const char* from, int receive_buffer)
    : fd_(ConnectLoopback(port, {.address = address, .from = from, .receive_buffer = receive_buffer})) {}

std::uint16_t RawPeer::LocalPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

void RawPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("test peer: send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void RawPeer::ShutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }

void RawPeer::Reset() {
  // Lingering switched on with zero seconds makes close discard unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd_.reset();
}

bool RawPeer::ReadExact(char* into, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    // Worked out again on each pass, so bytes trickling in one at a time cannot stretch the wait
    // past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // This check also keeps a negative timeout from reaching poll, which would then wait without
    // limit.
    if (left.count() <= 0) return false;
    pollfd ready{fd_.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above ends the loop once
    // time is up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::recv(fd_.get(), into, n, 0);
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> RawPeer::ReadReply(std::chrono::milliseconds timeout) {
  // One deadline covers both prefix and text: if the prefix takes 3 s of 5, the text has 2 s left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char prefix[4];
  if (!ReadExact(prefix, 4, deadline)) return std::nullopt;
  const std::int32_t length = DecodeInt32(std::string_view(prefix, 4));
  // Cast to size_t, a negative length would become an enormous allocation.
  if (length < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  // With length 0 this succeeds at once, so an empty reply comes back as an empty string, distinct
  // from no reply.
  if (!ReadExact(text.data(), text.size(), deadline)) return std::nullopt;
  return text;
}

std::size_t RawPeer::ReadSome(std::size_t most, std::chrono::milliseconds timeout) {
  pollfd ready{fd_.get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  std::string buffer(most, '\0');
  // A single recv, so the result may be less than most even if more bytes are on their way.
  const ssize_t got = ::recv(fd_.get(), buffer.data(), most, 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool RawPeer::ClosedWithoutReply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char byte;
    const ssize_t got = ::recv(fd_.get(), &byte, 1, 0);
    if (got == 0) return true;
    // A service that closes with request bytes still unread causes a reset, which counts as
    // closing too; other errors do not.
    if (got < 0) return errno == ECONNRESET;
    return false;
  }
}

std::string Header(std::int32_t code, std::int32_t length) {
  std::string bytes(8, '\0');
  // Header(1, 5) gives 01 00 00 00 05 00 00 00.
  EncodeInt32(code, bytes.data());
  EncodeInt32(length, bytes.data() + 4);
  return bytes;
}

std::string Frame(std::int32_t code, std::string_view payload) {
  return Header(code, static_cast<std::int32_t>(payload.size())) + std::string(payload);
}

bool AnswersWith(RawPeer& peer, std::string_view reply) {
  if (!peer.connected()) return false;
  peer.Send(Frame(1, "/"));
  // A missing reply is an empty optional, which never equals the expected text, even when that
  // text is "".
  return peer.ReadReply() == std::optional<std::string>(reply);
}

bool ClosesUnread(RawPeer& peer) {
  if (!peer.connected()) return false;
  peer.Send(Frame(1, "/"));
  return peer.ClosedWithoutReply();
}

}  // namespace orvane::testing
