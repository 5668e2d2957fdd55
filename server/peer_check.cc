// Peer admission: protected mode, an exact allow list, or everyone.
#include "server/peer_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/start_error.h"

namespace orvane {

namespace {

constexpr std::string_view kEveryoneWord = "any";

[[noreturn]] void RejectEntry(std::string_view entry) {
  throw StartError("Invalid " + std::string(PeerCheck::kVariable) +
                   " entry: " + std::string(entry));
}

}  // namespace

PeerCheck PeerCheck::Everyone() {
  PeerCheck check;
  check.mode_ = Mode::kEveryone;
  return check;
}

PeerCheck PeerCheck::Parse(std::string_view setting) {
  const std::vector<std::string_view> entries = SplitEntries(setting);
  if (entries.empty()) return PeerCheck();
  if (entries.size() == 1 && entries.front() == kEveryoneWord) return Everyone();
  PeerCheck check;
  check.mode_ = Mode::kListed;
  for (std::string_view entry : entries) {
    const auto block = ParseAnyBlock(entry);
    if (!block) RejectEntry(entry);
    if (const auto* v4 = std::get_if<Ipv4Block>(&*block)) {
      check.listed_.push_back(*v4);
    } else {
      check.listed6_.push_back(std::get<Ipv6Block>(*block));
    }
  }
  return check;
}

bool PeerCheck::Admits(const IpAddress& peer, bool on_this_host) const {
  switch (mode_) {
    case Mode::kEveryone:
      return true;
    case Mode::kListed:
      return peer.IsV4() ? std::any_of(listed_.begin(), listed_.end(),
                                       [address = peer.V4HostOrder()](const Ipv4Block& block) {
                                         return block.Contains(address);
                                       })
                         : std::any_of(listed6_.begin(), listed6_.end(),
                                       [address = peer.V6()](const Ipv6Block& block) {
                                         return block.Contains(address);
                                       });
    case Mode::kThisHost:
      return on_this_host;
  }
  return false;
}

}  // namespace orvane
