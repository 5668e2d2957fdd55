// One inet_diag request for the exact four-tuple, one answer read back.
#include "server/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "protocol/unique_fd.h"

namespace orvane {

namespace {

// The kernel answers while the request is being sent; the wait only guards the
// listener against a kernel that would not.
constexpr int kAnswerWaitMs = 250;
constexpr __u32 kSequence = 1;

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 diag;
};

Request ExactRequest(const sockaddr_in& peer, const sockaddr_in& local) {
  Request request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the one exact socket
  request.header.nlmsg_seq = kSequence;
  request.diag.sdiag_family = AF_INET;
  request.diag.sdiag_protocol = IPPROTO_TCP;
  request.diag.idiag_states = ~0u;
  request.diag.id.idiag_sport = peer.sin_port;
  request.diag.id.idiag_dport = local.sin_port;
  request.diag.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.diag.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

bool SendRequest(int fd, const Request& request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent = ::sendto(fd, &request, sizeof request, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(sizeof request)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// The kernel's lookup falls back from the connection to a listening socket, and it
// also answers for what remains of a socket its process has closed: a TIME_WAIT
// remnant reports uid 0 (and may show FIN_WAIT2 as its state) whoever made it. Only
// the very end of this connection, still open in a process (so it has an inode),
// has an owner to trust.
bool IsOpenConnectionEnd(const inet_diag_msg& found, const inet_diag_req_v2& asked) {
  if (found.idiag_family != AF_INET || found.idiag_inode == 0) return false;
  const inet_diag_sockid& a = asked.id;
  const inet_diag_sockid& f = found.id;
  if (f.idiag_sport != a.idiag_sport || f.idiag_dport != a.idiag_dport ||
      f.idiag_src[0] != a.idiag_src[0] || f.idiag_dst[0] != a.idiag_dst[0]) {
    return false;
  }
  switch (found.idiag_state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      return true;
    default:
      return false;
  }
}

std::optional<uid_t> ReadAnswer(int fd, const Request& request) {
  pollfd ready{fd, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, kAnswerWaitMs);
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return std::nullopt;

  alignas(nlmsghdr) char buffer[8192];
  sockaddr_nl sender{};
  ssize_t received;
  do {
    socklen_t sender_length = sizeof sender;
    received = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&sender), &sender_length);
  } while (received < 0 && errno == EINTR);
  // Only the kernel (port 0) speaks for the kernel.
  if (received < 0 || sender.nl_pid != 0) return std::nullopt;

  // The answer to an exact request is one message: the socket, or an error
  // (ENOENT when there is none).
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  // NLMSG_OK, spelled out with one signedness for the compilers that warn on it.
  const auto length = static_cast<std::size_t>(received);
  if (length < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) ||
      header->nlmsg_len > length) {
    return std::nullopt;
  }
  if (header->nlmsg_seq != kSequence || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return std::nullopt;
  }
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  inet_diag_msg found;
  std::memcpy(&found, NLMSG_DATA(header), sizeof found);
  if (!IsOpenConnectionEnd(found, request.diag)) return std::nullopt;
  return static_cast<uid_t>(found.idiag_uid);
}

}  // namespace

std::optional<uid_t> SocketOwner(const sockaddr_in& peer, const sockaddr_in& local) {
  const UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return std::nullopt;
  const Request request = ExactRequest(peer, local);
  if (!SendRequest(netlink.get(), request)) return std::nullopt;
  return ReadAnswer(netlink.get(), request);
}

}  // namespace orvane
