// Who owns the other end of a TCP connection made on this host: the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, inet_diag) name the user of the socket that a local
// peer connected from. The answer is nothing whenever it is not certain. One lookup
// object keeps its netlink socket for its whole life and serves one thread.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

#include "server/ip_address.h"
#include "server/netlink_query.h"

namespace orvane {

class SocketOwnerLookup {
 public:
  // Asks the network namespace of the thread that constructs it (see NetlinkQuery).
  SocketOwnerLookup();

  // The uid of the live TCP socket in that namespace whose own address is `peer` and
  // whose remote address is `local` (the two ends of a connection we accepted, as
  // accept and getsockname give them; IPv4 or IPv6, a v4-mapped address counting
  // as IPv4, whichever family the peer's socket has). Nothing when the lookup fails, when no such
  // socket exists, or when no process holds it open any more (the peer closed it; a
  // TIME_WAIT remnant reports uid 0 whoever made it). Never blocks for long.
  std::optional<uid_t> Find(const Endpoint& peer, const Endpoint& local);

 private:
  NetlinkQuery diag_;
};

}  // namespace orvane
