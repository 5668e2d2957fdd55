// One inet_diag request for the exact four-tuple, one answer read back, on the
// lookup's own netlink socket.
#include "server/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvane {

namespace {

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 diag;
};

// An address of a request's id, as the kernel reads it for the request's family.
void PutAddress(__be32 (&into)[4], const IpAddress& address) {
  if (address.IsV4()) {
    into[0] = address.V4().s_addr;
  } else {
    const in6_addr v6 = address.V6();
    std::memcpy(into, &v6, sizeof v6);
  }
}

// An address of an id as the kernel writes it for a socket of `family`.
IpAddress TakeAddress(const __be32 (&from)[4], unsigned char family) {
  if (family == AF_INET6) {
    in6_addr v6;
    std::memcpy(&v6, from, sizeof v6);
    return IpAddress(v6);
  }
  in_addr v4;
  v4.s_addr = from[0];
  return IpAddress(v4);
}

Request ExactRequest(const Endpoint& peer, const Endpoint& local) {
  Request request;
  std::memset(&request, 0, sizeof request);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the one exact socket
  request.diag.sdiag_family = static_cast<unsigned char>(peer.address.family());
  request.diag.sdiag_protocol = IPPROTO_TCP;
  request.diag.idiag_states = ~0u;
  request.diag.id.idiag_sport = htons(peer.port);
  request.diag.id.idiag_dport = htons(local.port);
  PutAddress(request.diag.id.idiag_src, peer.address);
  PutAddress(request.diag.id.idiag_dst, local.address);
  // A link-local peer's socket is bound to its interface, and found only with it.
  request.diag.id.idiag_if = peer.scope;
  request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// The kernel's lookup falls back from the connection to a listening socket, and it
// also answers for what remains of a socket its process has closed: a TIME_WAIT
// remnant reports uid 0 (and may show FIN_WAIT2 as its state) whoever made it. Only
// the very end of this connection, still open in a process (so it has an inode),
// has an owner to trust. A peer's IPv6 socket that connected to an IPv4 address is
// found by the IPv4 lookup and answers as IPv6 with v4-mapped addresses: the same
// connection end.
bool IsConnectionEnd(const inet_diag_msg& found, const inet_diag_req_v2& asked) {
  if (found.idiag_family != AF_INET && found.idiag_family != AF_INET6) return false;
  const inet_diag_sockid& a = asked.id;
  const inet_diag_sockid& f = found.id;
  return f.idiag_sport == a.idiag_sport && f.idiag_dport == a.idiag_dport &&
         TakeAddress(f.idiag_src, found.idiag_family) == TakeAddress(a.idiag_src, asked.sdiag_family) &&
         TakeAddress(f.idiag_dst, found.idiag_family) == TakeAddress(a.idiag_dst, asked.sdiag_family);
}

bool IsOpen(const inet_diag_msg& found) {
  if (found.idiag_inode == 0) return false;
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

SocketFound OwnerIn(const nlmsghdr& answer, const inet_diag_req_v2& asked) {
  // The answer to an exact request is one message: the socket, or an error (ENOENT
  // when there is none).
  if (answer.nlmsg_type == NLMSG_ERROR) {
    return {NetlinkError(answer) == ENOENT ? PeerSocket::kAbsent : PeerSocket::kFailed, {}};
  }
  if (answer.nlmsg_type != SOCK_DIAG_BY_FAMILY) return {PeerSocket::kFailed, {}};
  if (answer.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {PeerSocket::kFailed, {}};
  inet_diag_msg found;
  std::memcpy(&found, NLMSG_DATA(&answer), sizeof found);
  if (!IsConnectionEnd(found, asked)) return {PeerSocket::kAbsent, {}};
  if (!IsOpen(found)) return {PeerSocket::kRemnant, {}};
  return {PeerSocket::kOpen, static_cast<uid_t>(found.idiag_uid)};
}

}  // namespace

SocketOwnerLookup::SocketOwnerLookup() : diag_(NETLINK_SOCK_DIAG) {}

SocketFound SocketOwnerLookup::Find(const Endpoint& peer, const Endpoint& local) {
  Request request = ExactRequest(peer, local);
  const nlmsghdr* answer = diag_.Ask(request.header);
  if (answer == nullptr) return {PeerSocket::kFailed, {}};
  return OwnerIn(*answer, request.diag);
}

}  // namespace orvane
