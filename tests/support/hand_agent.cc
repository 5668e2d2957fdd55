// Hand-played loopback agent.
#include "tests/support/hand_agent.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "protocol/little_endian.h"

namespace orvane::testing {

namespace {

// Plays the server end of one connection with blocking calls on the calling thread. The
// constructor opens the listener, Accept takes a client from it, and Read, Send and ClientClosed
// then use that accepted socket, so Accept has to come first. Waits for input use this bound,
// which starts afresh before each recv instead of covering a whole Read.
constexpr int kWaitMs = 5000;

// Hang-up and error also make poll return 1, so the recv that follows is what tells them from
// data.
bool WaitReadable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, kWaitMs) == 1;
}

}  // namespace

HandAgent::HandAgent() : listener_(ListenLoopback()) {}

void HandAgent::Accept() {
  if (!WaitReadable(listener_.fd.get())) throw std::runtime_error("hand agent: no client came");
  peer_.reset(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer_) throw std::runtime_error("hand agent: accept failed");
}

std::optional<std::string> HandAgent::Read(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t got = 0; got < n;) {
    if (!WaitReadable(peer_.get())) return std::nullopt;
    const ssize_t part = ::recv(peer_.get(), bytes.data() + got, n - got, 0);
    if (part <= 0) return std::nullopt;
    got += static_cast<std::size_t>(part);
  }
  return bytes;
}

bool HandAgent::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
    // the test process.
    const ssize_t n = ::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HandAgent::ClientClosed() {
  if (!WaitReadable(peer_.get())) return false;
  char byte;
  const ssize_t n = ::recv(peer_.get(), &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string ReplyFrame(std::string_view text) {
  std::string frame(4, '\0');
  EncodeInt32(static_cast<std::int32_t>(text.size()), frame.data());
  frame.append(text);
  return frame;
}

}  // namespace orvane::testing
