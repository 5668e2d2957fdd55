// Loopback listen and connect for tests and benchmarks.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>
#include <string>

namespace orvane::testing {

namespace {

// An IPv4 or IPv6 socket address for a literal; false when it is neither.
bool SocketAddress(const char* literal, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
  // Clears the fields neither branch sets, such as the IPv6 flow label and scope id.
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, literal, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, literal, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The family picks the layout to read; the stored port is in network byte order, hence ntohs.
std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

Listener ListenLoopback(const ListenOptions& options) {
  sockaddr_storage at;
  socklen_t length = 0;
  if (!SocketAddress(options.address, options.port, at, length)) {
    throw std::runtime_error(std::string("listen: not an address: ") + options.address);
  }
  Listener listener;
  // The descriptor is owned from here on, so each later throw closes it.
  listener.fd.reset(::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd) throw std::runtime_error("listen: socket failed");
  // Has to precede bind, which is where the kernel consults the option.
  if (options.reuse_address) {
    const int on = 1;
    ::setsockopt(listener.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  // The order matters: getsockname runs last and overwrites the requested address with the bound
  // one, so a request for port 0 leaves the kernel's choice in it for PortOf. length goes in as
  // the size for bind and is updated by getsockname.
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&at), length) != 0 ||
      ::listen(listener.fd.get(), options.backlog) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    throw std::runtime_error(std::string("cannot listen on ") + options.address + ":" +
                             std::to_string(options.port));
  }
  listener.port = PortOf(at);
  return listener;
}

UniqueFd ConnectLoopback(std::uint16_t port, const ConnectOptions& options) {
  sockaddr_storage to;
  socklen_t to_length = 0;
  if (!SocketAddress(options.address, port, to, to_length)) return {};
  UniqueFd fd(::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  // Zero leaves the socket blocking without a limit. The options are set before connect so that
  // the send timeout covers it too.
  if (options.io_timeout.count() > 0) {
    const timeval timeout{static_cast<time_t>(options.io_timeout.count()), 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // The TCP window scale is settled during the handshake, so a buffer size set after connecting
  // could not change it.
  if (options.receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
  }
  // Port 0 fixes only the source address and leaves the port to the kernel. A source of the other
  // address family makes bind fail, which gives an empty result.
  if (options.from != nullptr) {
    sockaddr_storage source;
    socklen_t source_length = 0;
    if (!SocketAddress(options.from, 0, source, source_length) ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&source), source_length) != 0) {
      return {};
    }
  }
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), to_length) != 0) return {};
  return fd;
}

bool HasIpv6Loopback() {
  sockaddr_storage at;
  socklen_t length = 0;
  if (!SocketAddress("::1", 0, at, length)) return false;
  // Creating an IPv6 socket can succeed where ::1 is not configured, so the bind is the real test;
  // port 0 avoids a clash with a port in use.
  const UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && ::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), length) == 0;
}

}  // namespace orvane::testing
