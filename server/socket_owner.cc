// One inet_diag request for the exact four-tuple, one answer read back, on the
// lookup's own netlink socket.
#include "server/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace orvane {

namespace {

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

std::optional<uid_t> OwnerIn(const nlmsghdr& answer, const inet_diag_req_v2& asked) {
  // The answer to an exact request is one message: the socket, or an error (ENOENT
  // when there is none).
  if (answer.nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  if (answer.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  inet_diag_msg found;
  std::memcpy(&found, NLMSG_DATA(&answer), sizeof found);
  if (!IsOpenConnectionEnd(found, asked)) return std::nullopt;
  return static_cast<uid_t>(found.idiag_uid);
}

}  // namespace

SocketOwnerLookup::SocketOwnerLookup() : diag_(NETLINK_SOCK_DIAG) {}

std::optional<uid_t> SocketOwnerLookup::Find(const sockaddr_in& peer, const sockaddr_in& local) {
  Request request = ExactRequest(peer, local);
  const nlmsghdr* answer = diag_.Ask(request.header);
  if (answer == nullptr) return std::nullopt;
  return OwnerIn(*answer, request.diag);
}

}  // namespace orvane
