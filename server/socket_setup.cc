// Socket set-up helpers: each failing call becomes one start failure with the
// console message an admin sees. Nothing else in the server builds these texts.
#include "server/socket_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane {

namespace {

// Opens the listening sockets, turns on keepalive for accepted ones and reads back a bound port.
// Both openers go through socket, options, bind and listen in that order and hold the descriptor
// in a UniqueFd, so a throw after creation closes it. They differ in their texts: the default
// listener looks errno up in the table below, the named address uses strerror. KeepPeerAlive and
// BoundPort throw nothing themselves and report failure by their return value.
struct ErrorDescription {
  int number;
  const char* text;
};

// Keyed by Linux errno numbers. Each number may appear once, since SocketErrorMessage appends
// every match and does not stop at the first.
constexpr ErrorDescription kDescriptions[] = {
  {4, "Interrupted system call."},
  {9, "Bad file number."},
  {11, "Operation would block."},
  {13, "Access denied."},
  {14, "Buffer fault."},
  {22, "Invalid argument."},
  {24, "Too many open files."},
  {36, "File name too long."},
  {39, "Directory not empty"},
  {40, "Too many levels of symbolic links."},
  {88, "Socket operation on non-socket."},
  {89, "Destination address required."},
  {90, "Message too long."},
  {91, "Protocol wrong type for socket."},
  {92, "Bad protocol option."},
  {93, "Protocol not supported."},
  {94, "Socket type not supported."},
  {95, "Operation not supported on socket."},
  {96, "Protocol family not supported."},
  {97, "Address family not supported by protocol family."},
  {98, "Address already in use."},
  {99, "Cannot assign requested address."},
  {100, "Network is down."},
  {101, "Network is unreachable."},
  {102, "Net dropped connection or reset."},
  {103, "Software caused connection abort."},
  {104, "Connection reset by peer."},
  {105, "No buffer space available."},
  {106, "Socket is already connected."},
  {107, "Socket is not connected."},
  {108, "Cannot send or receive after socket is closed."},
  {109, "Too many references, cannot splice."},
  {110, "Connection timed out."},
  {111, "Connection refused."},
  {112, "Host is down."},
  {113, "No route to host."},
  {114, "Operation already in progress."},
  {115, "Operation now in progress."},
};

// "Socket Error # <n>" CR LF and a short description of n (empty when unknown).
std::string SocketErrorMessage(int error) {
  std::string message = "Socket Error # " + std::to_string(error) + "\r\n";
  // Error 13 gives "Socket Error # 13", CR LF, "Access denied."; a number missing from the table
  // leaves the text ending at the CR LF.
  for (const auto& entry : kDescriptions) {
    if (entry.number == error) message += entry.text;
  }
  return message;
}

}  // namespace

UniqueFd OpenListenSocket(std::uint16_t port, int backlog) {
  UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) throw StartError(SocketErrorMessage(errno));
  const int fd = listening.get();
  const int on = 1;
  // Must come before bind: it lets a restarted server take the port while old connections on it
  // are still in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // errno is read as the argument, before the unwinding closes the descriptor and could change
    // it.
    throw StartError(SocketErrorMessage(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // One fixed text for any bind failure; errno does not go into it, unlike the other steps.
    throw StartError(kBindFailedMessage);
  }
  if (::listen(fd, backlog) != 0) throw StartError(SocketErrorMessage(errno));
  return listening;
}

UniqueFd OpenListenSocketAt(const Endpoint& where, int backlog) {
  // Takes the error as a parameter so that errno is read at the failing call, before the string
  // building here can overwrite it.
  const auto fail = [&where](int error) {
    return StartError("Cannot listen on ORVANE_LISTEN address " + EndpointText(where) + ": " +
                      std::strerror(error));
  };
  sockaddr_storage address;
  // Fills address, whose family then picks the socket type and the IPv6 option below, so this has
  // to run first.
  const socklen_t length = where.ToSockaddr(address);
  UniqueFd listening(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) throw fail(errno);
  const int fd = listening.get();
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw fail(errno);
  if (address.ss_family == AF_INET6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    throw fail(errno);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) throw fail(errno);
  if (::listen(fd, backlog) != 0) throw fail(errno);
  return listening;
}

bool KeepPeerAlive(int fd) {
  const int on = 1;
  // Stops at the first refused option, leaving earlier ones set. A silent peer is given up after
  // 300 + 5 * 60 = 600 seconds.
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS,
                      sizeof kKeepAliveIntervalS) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes) == 0;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  // 0 doubles as the failure value, for a failed getsockname and for an address Endpoint cannot
  // represent.
  const auto bound = Endpoint::From(address);
  return bound ? bound->port : 0;
}

}  // namespace orvane
