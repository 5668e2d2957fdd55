// Which peers may use the service. Checked by the listener right after accept,
// before any byte of the connection is read.
#pragma once

#include <netinet/in.h>

namespace orvane {

class PeerCheck {
 public:
  // Admits every peer.
  PeerCheck() = default;

  bool Admits(const sockaddr_in& peer, const sockaddr_in& local) const;
};

}  // namespace orvane
