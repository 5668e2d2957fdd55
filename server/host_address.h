// Whether the kernel routes a peer's address to this host: one route lookup
// (RTM_GETROUTE) in the network namespace, at the moment of asking. Waits at most
// NetlinkQuery::kAnswerWaitMs. Not thread-safe: one lookup object serves one thread.
#pragma once

#include "server/admission.h"
#include "server/ip_address.h"
#include "server/netlink_query.h"

namespace orvane {

class HostAddressLookup {
 public:
  // Asks the network namespace of the thread that constructs it (see NetlinkQuery).
  HostAddressLookup();

  // kThisHost for a local route (an address of any interface, or a block routed
  // locally as a whole), kElsewhere for any other route or none, kFailed when the
  // kernel could not be asked or gave no clear answer.
  PeerRoute Route(const IpAddress& peer);

 private:
  NetlinkQuery route_;
};

}  // namespace orvane
