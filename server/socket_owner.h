// Whether the other end of an accepted TCP connection is a socket of this network
// namespace, and its owner: one exact socket-diagnostics request (inet_diag) per
// call, waiting at most NetlinkQuery::kAnswerWaitMs. One thread per lookup object.
#pragma once

#include <sys/types.h>

#include <optional>

#include "server/admission.h"
#include "server/ip_address.h"
#include "server/netlink_query.h"

namespace orvane {

struct SocketFound {
  PeerSocket state = PeerSocket::kFailed;
  std::optional<uid_t> owner;  // kOpen only
};

class SocketOwnerLookup {
 public:
  // Asks the network namespace of the thread that constructs it (see NetlinkQuery).
  SocketOwnerLookup();

  // The TCP socket whose own address is `peer` and whose remote address is `local`
  // (the two ends as accept and getsockname give them; a v4-mapped address counts
  // as IPv4, whichever family the peer's socket has). kOpen with its uid when a
  // process holds it, kRemnant when only a remnant is left (a TIME_WAIT remnant
  // reports uid 0 whoever made it), kAbsent when the kernel says there is none,
  // kFailed when the kernel could not be asked or answered anything else.
  SocketFound Find(const Endpoint& peer, const Endpoint& local);

 private:
  NetlinkQuery diag_;
};

}  // namespace orvane
