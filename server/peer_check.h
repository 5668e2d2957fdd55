// Which peers may use the service, decided by the listener right after accept and
// before any byte of the connection is read. Three modes: protected (the default:
// only peers on this host), an exact list of addresses and blocks, or everyone.
// Building a check from a malformed setting throws StartError naming the bad entry.
#pragma once

#include <netinet/in.h>

#include <string_view>
#include <vector>

#include "server/allow_list.h"

namespace orvane {

class PeerCheck {
 public:
  static constexpr const char* kVariable = "ORVANE_ALLOW";

  // Protected mode: a loopback peer (127.0.0.0/8), or a peer whose address is the
  // local address it connected to, i.e. the host talking to one of its own addresses.
  PeerCheck() = default;

  // Every peer: for hosts where a firewall in front of the port does the filtering.
  static PeerCheck Everyone();

  // "any", or addresses and blocks separated by commas and/or blanks; a setting
  // with no entry at all is protected mode. Throws StartError
  // "Invalid ORVANE_ALLOW entry: <entry>" for the first entry that does not parse,
  // and for "any" written next to other entries.
  static PeerCheck Parse(std::string_view setting);

  bool Admits(const sockaddr_in& peer, const sockaddr_in& local) const;

 private:
  enum class Mode { kThisHost, kListed, kEveryone };

  Mode mode_ = Mode::kThisHost;
  std::vector<Ipv4Block> listed_;
};

// A peer on this host: on loopback (127.0.0.0/8), or with the very address it
// connected to. Such a peer's socket can be looked up, and its owner checked.
bool IsThisHostPeer(const sockaddr_in& peer, const sockaddr_in& local);

}  // namespace orvane
