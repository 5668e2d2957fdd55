// Client socket: non-blocking connect bounded by a timeout, then I/O with every
// wait for the socket (to take request bytes or to yield reply bytes) bounded by poll.
#include "client/orvane_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "client/failure_text.h"
#include "client/request.h"
#include "protocol/little_endian.h"

namespace orvane::client {

namespace {

std::string Describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The addresses to try, in the resolver's order: the literal itself, or every
// IPv4 and IPv6 address of a name.
std::vector<sockaddr_storage> Resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    throw ClientError("cannot resolve host " + host);
  }
  std::vector<sockaddr_storage> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage address{};
    std::memcpy(&address, at->ai_addr, at->ai_addrlen);
    // sin_port and sin6_port share their place.
    reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) throw ClientError("cannot resolve host " + host);
  return addresses;
}

socklen_t AddressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Where text ends once a UTF-8 sequence cut short at its end is taken off, so that
// a cut reply does not end in a stray lead byte.
std::size_t WholeSequencesEnd(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

int WaitMs(std::chrono::milliseconds timeout) {
  return timeout.count() > 0x7fffffff ? -1 : static_cast<int>(timeout.count());
}

}  // namespace

OrvaneClient::OrvaneClient(const ClientOptions& options) : read_timeout_(options.read_timeout) {
  const std::vector<sockaddr_storage> addresses = Resolve(options.host, options.port);
  const bool v6_literal = options.host.find(':') != std::string::npos;
  const std::string where = (v6_literal ? "[" + options.host + "]" : options.host) + ":" +
                            std::to_string(options.port);
  // A name may have several addresses (::1 and 127.0.0.1 for localhost, say), and
  // the agent may listen on some of them only: the first that takes the
  // connection serves; the error reported is the last one's.
  int error = 0;
  for (const sockaddr_storage& address : addresses) {
    error = Connect(address, options.connect_timeout);
    if (error == 0) return;
  }
  throw CannotConnect(Describe("cannot connect to " + where, error), error,
                      addresses.back().ss_family == AF_INET6);
}

int OrvaneClient::Connect(const sockaddr_storage& address, std::chrono::milliseconds timeout) {
  fd_.reset(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) throw ClientError(Describe("socket", errno));
  const int fd = fd_.get();
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd ready{fd, POLLOUT, 0};
      const int n = ::poll(&ready, 1, WaitMs(timeout));
      socklen_t length = sizeof error;
      if (n == 0) error = ETIMEDOUT;
      else if (n < 0) error = errno;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (error != 0) {
    fd_.reset();
    return error;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return 0;
}

void OrvaneClient::Close() { fd_.reset(); }

void OrvaneClient::Dropped(const char* what, int error) const {
  if (!heard_) throw ClosedUnanswered("the agent closed the connection without answering");
  if (error == 0) throw ClientError("connection closed by the agent");
  throw ClientError(Describe(what, error));
}

void OrvaneClient::CheckOpen() const {
  if (!fd_) {
    throw ClientError("connection closed after an earlier failed call; connect again");
  }
}

std::string OrvaneClient::Call(std::int32_t code, std::string_view payload) {
  CheckOpen();
  const std::string frame = EncodeRequest(code, payload);
  SendBytes(frame);
  return ReadReply();
}

std::string OrvaneClient::CallShort(std::int32_t code, std::string_view payload,
                                    std::size_t keep) {
  CheckOpen();
  SendBytes(EncodeRequest(code, payload));
  return ReadReply(keep);
}

// Whatever interrupts a send or a read (bad_alloc included) leaves the stream at an
// unknown point of a frame, so the connection cannot serve another call.
void OrvaneClient::SendBytes(std::string_view bytes) {
  CheckOpen();
  try {
    SendAll(bytes);
  } catch (...) {
    Close();
    throw;
  }
}

std::string OrvaneClient::ReadReply(std::size_t keep) {
  CheckOpen();
  try {
    return ReadFrame(keep);
  } catch (...) {
    Close();
    throw;
  }
}

void OrvaneClient::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // Non-blocking sends after a bounded wait: a blocking send of a large request
    // could otherwise wait forever on an agent that stopped reading.
    pollfd ready{fd_.get(), POLLOUT, 0};
    const int polled = ::poll(&ready, 1, WaitMs(read_timeout_));
    if (polled == 0) throw ClientError("timed out sending the request");
    if (polled < 0) {
      if (errno == EINTR) continue;
      throw ClientError(Describe("poll failed", errno));
    }
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == EPIPE || errno == ECONNRESET) Dropped("send failed", errno);
      throw ClientError(Describe("send failed", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OrvaneClient::ReadFull(char* into, std::size_t n) {
  while (n > 0) {
    pollfd ready{fd_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, WaitMs(read_timeout_));
    if (polled == 0) throw ClientError("timed out waiting for the reply");
    if (polled < 0) {
      if (errno == EINTR) continue;
      throw ClientError(Describe("poll failed", errno));
    }
    const ssize_t got = ::recv(fd_.get(), into, n, 0);
    if (got == 0) Dropped("receive failed", 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) Dropped("receive failed", errno);
      throw ClientError(Describe("receive failed", errno));
    }
    heard_ = true;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string OrvaneClient::ReadFrame(std::size_t keep) {
  char prefix[4];
  ReadFull(prefix, sizeof prefix);
  const std::int32_t announced = DecodeInt32(std::string_view(prefix, sizeof prefix));
  if (announced < 0) throw ClientError("malformed reply length");
  const auto length = static_cast<std::size_t>(announced);
  const std::size_t kept = std::min(length, keep);
  // Memory follows the bytes that actually arrive: a peer that is not an agent
  // (say, a web server on the wrong port) can announce 2 GiB in four bytes. The
  // buffer doubles as they come, up to the announced length and not past it.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::string text;
  for (std::size_t left = kept; left > 0;) {
    const std::size_t chunk = std::min(left, kChunk);
    const std::size_t at = text.size();
    if (at + chunk > text.capacity()) {
      text.reserve(std::min(kept, std::max(at + chunk, 2 * text.capacity())));
    }
    text.resize(at + chunk);
    ReadFull(text.data() + at, chunk);
    left -= chunk;
  }
  if (kept == length) return text;
  DropBytes(length - kept);
  text.resize(WholeSequencesEnd(text));
  text += LeftOutNote(length - text.size());
  return text;
}

void OrvaneClient::DropBytes(std::size_t n) {
  char sink[16384];
  while (n > 0) {
    const std::size_t chunk = std::min(n, sizeof sink);
    ReadFull(sink, chunk);
    n -= chunk;
  }
}

}  // namespace orvane::client
