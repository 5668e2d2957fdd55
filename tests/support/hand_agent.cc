// Hand-played loopback agent.
#include "tests/support/hand_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "protocol/little_endian.h"

namespace orvane::testing {

namespace {

constexpr int kWaitMs = 5000;

bool WaitReadable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, kWaitMs) == 1;
}

}  // namespace

HandAgent::HandAgent() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("hand agent: cannot listen");
  }
  port_ = ntohs(address.sin_port);
}

HandAgent::~HandAgent() {
  if (peer_fd_ >= 0) ::close(peer_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HandAgent::Accept() {
  if (!WaitReadable(listen_fd_)) throw std::runtime_error("hand agent: no client came");
  peer_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer_fd_ < 0) throw std::runtime_error("hand agent: accept failed");
}

std::optional<std::string> HandAgent::Read(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t got = 0; got < n;) {
    if (!WaitReadable(peer_fd_)) return std::nullopt;
    const ssize_t part = ::recv(peer_fd_, bytes.data() + got, n - got, 0);
    if (part <= 0) return std::nullopt;
    got += static_cast<std::size_t>(part);
  }
  return bytes;
}

bool HandAgent::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(peer_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HandAgent::ClientClosed() {
  if (!WaitReadable(peer_fd_)) return false;
  char byte;
  const ssize_t n = ::recv(peer_fd_, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string ReplyFrame(std::string_view text) {
  std::string frame(4, '\0');
  EncodeInt32(static_cast<std::int32_t>(text.size()), frame.data());
  frame.append(text);
  return frame;
}

}  // namespace orvane::testing
