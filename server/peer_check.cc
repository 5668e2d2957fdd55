// Peer admission: protected mode, an exact allow list, or everyone.
#include "server/peer_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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
    const auto block = ParseBlock(entry);
    if (!block) RejectEntry(entry);
    check.listed_.push_back(*block);
  }
  return check;
}

bool PeerCheck::Admits(const in_addr& peer, bool on_this_host) const {
  const std::uint32_t address = ntohl(peer.s_addr);
  switch (mode_) {
    case Mode::kEveryone:
      return true;
    case Mode::kListed:
      return std::any_of(listed_.begin(), listed_.end(),
                         [address](const Ipv4Block& block) { return block.Contains(address); });
    case Mode::kThisHost:
      return on_this_host;
  }
  return false;
}

}  // namespace orvane
