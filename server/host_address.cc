// One route lookup (RTM_GETROUTE) for the peer's address: the kernel answers the
// route it would take to reach it, and a route of type RTN_LOCAL means delivery to
// this host. Under the usual rules the local table answers first, the table the
// kernel also consults before it lets a socket use an address as its source; and
// one lookup costs about the same however many addresses and routes the host has.
#include "server/host_address.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

// Room for the longer (IPv6) destination; nlmsg_len says how much is sent.
struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr destination_attribute;
  in6_addr destination;
};

RouteRequest RouteTo(const IpAddress& address) {
  RouteRequest request;
  std::memset(&request, 0, sizeof request);
  const std::size_t length = address.IsV4() ? sizeof(in_addr) : sizeof(in6_addr);
  request.header.nlmsg_len =
      static_cast<std::uint32_t>(offsetof(RouteRequest, destination) + length);
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the one route taken
  request.route.rtm_family = static_cast<unsigned char>(address.family());
  request.route.rtm_dst_len = static_cast<unsigned char>(8 * length);
  request.destination_attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  request.destination_attribute.rta_type = RTA_DST;
  if (address.IsV4()) {
    const in_addr v4 = address.V4();
    std::memcpy(&request.destination, &v4, sizeof v4);
  } else {
    request.destination = address.V6();
  }
  return request;
}

// Errors that say the kernel has a route and it leads nowhere on this host: no route
// at all, an unreachable, prohibited or blackhole route, or an address no route can
// have. Anything else (out of memory, say) tells nothing.
bool IsRoutingAnswer(int error) {
  switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EACCES:
    case EINVAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

HostAddressLookup::HostAddressLookup() : route_(NETLINK_ROUTE) {}

PeerRoute HostAddressLookup::Route(const IpAddress& peer) {
  RouteRequest request = RouteTo(peer);
  const nlmsghdr* answer = route_.Ask(request.header);
  if (answer == nullptr) return PeerRoute::kFailed;
  if (answer->nlmsg_type == RTM_NEWROUTE && answer->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
    rtmsg found;
    std::memcpy(&found, NLMSG_DATA(answer), sizeof found);
    return found.rtm_type == RTN_LOCAL ? PeerRoute::kThisHost : PeerRoute::kElsewhere;
  }
  return IsRoutingAnswer(NetlinkError(*answer)) ? PeerRoute::kElsewhere : PeerRoute::kFailed;
}

}  // namespace orvane
