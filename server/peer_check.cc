// Peer admission: protected mode, an exact allow list, or everyone.
#include "server/peer_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "protocol/start_error.h"

namespace orvane {

namespace {

constexpr std::string_view kEveryoneWord = "any";
constexpr Ipv4Block kLoopback{0x7f000000, 0xff000000};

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

bool PeerCheck::Admits(const sockaddr_in& peer, const sockaddr_in& local) const {
  const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
  switch (mode_) {
    case Mode::kEveryone:
      return true;
    case Mode::kListed:
      return std::any_of(listed_.begin(), listed_.end(),
                         [address](const Ipv4Block& block) { return block.Contains(address); });
    case Mode::kThisHost:
      return IsThisHostPeer(peer, local);
  }
  return false;
}

bool IsThisHostPeer(const sockaddr_in& peer, const sockaddr_in& local) {
  // The kernel drops packets from outside that carry a loopback or local source
  // address, so either match means the peer runs on this host.
  return kLoopback.Contains(ntohl(peer.sin_addr.s_addr)) ||
         peer.sin_addr.s_addr == local.sin_addr.s_addr;
}

}  // namespace orvane
