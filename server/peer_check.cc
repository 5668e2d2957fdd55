// Peer admission.
#include "server/peer_check.h"

namespace orvane {

bool PeerCheck::Admits(const sockaddr_in&, const sockaddr_in&) const { return true; }

}  // namespace orvane
