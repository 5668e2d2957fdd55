// Whether a peer runs on this host: its address is one of this host's own, as the
// kernel's routing table of the network namespace says at the moment of asking
// (addresses come and go, so nothing is read ahead). A peer on this host can be any
// user's process, whatever local address it reached, so its socket's owner must be
// checked. One lookup object keeps its netlink socket for its whole life and serves
// one thread.
#pragma once

#include <netinet/in.h>

#include "server/ip_address.h"
#include "server/netlink_query.h"

namespace orvane {

class HostAddressLookup {
 public:
  // Asks the network namespace of the thread that constructs it (see NetlinkQuery).
  HostAddressLookup();

  // True for a loopback peer (127.0.0.0/8, ::1), a peer with the very address it
  // connected to, and a peer whose address the kernel routes to this host (a local
  // route: an address of any interface, or a block routed locally as a whole). True
  // also when the kernel cannot be asked or gives no clear answer: the owner check
  // then decides, and it finds no owner for a peer on another host.
  bool OnThisHost(const Endpoint& peer, const Endpoint& local);

 private:
  NetlinkQuery route_;
};

}  // namespace orvane
