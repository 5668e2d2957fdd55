// Which peers the operator allows by address (ORVANE_ALLOW): protected mode (only
// this host, the default), an exact list of addresses and blocks, or everyone.
// Parsing a malformed setting throws StartError naming the bad entry.
#pragma once

#include <netinet/in.h>

#include <string_view>
#include <vector>

#include "server/allow_list.h"
#include "server/ip_address.h"

namespace orvane {

class PeerCheck {
 public:
  static constexpr const char* kVariable = "ORVANE_ALLOW";

  // Protected mode: a peer on this host, i.e. with any of the host's own addresses.
  PeerCheck() = default;

  // Every peer: for hosts where a firewall in front of the port does the filtering.
  static PeerCheck Everyone();

  // "any", or addresses and blocks (IPv4 or IPv6; an IPv6 block admits IPv6 peers
  // only) separated by commas and/or blanks; a setting
  // with no entry at all is protected mode. Throws StartError
  // "Invalid ORVANE_ALLOW entry: <entry>" for the first entry that does not parse,
  // and for "any" written next to other entries.
  static PeerCheck Parse(std::string_view setting);

  // on_this_host is needed in protected mode only; the other modes go by the address.
  bool Admits(const IpAddress& peer, bool on_this_host) const;
  bool ServesOnlyThisHost() const { return mode_ == Mode::kThisHost; }

 private:
  enum class Mode { kThisHost, kListed, kEveryone };

  Mode mode_ = Mode::kThisHost;
  std::vector<Ipv4Block> listed_;
  std::vector<Ipv6Block> listed6_;
};

}  // namespace orvane
