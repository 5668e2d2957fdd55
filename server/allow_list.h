// IPv4 addresses and blocks as an admin writes them in the allow setting:
// "a.b.c.d" (one host) or "a.b.c.d/n" with n from 0 to 32. Parsing is strict (four
// decimal parts 0-255 without leading zeros, nothing before or after): a malformed
// entry is rejected, never guessed at, because a guess could open the service wider.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Addresses are in host byte order throughout.
struct Ipv4Block {
  std::uint32_t network = 0;  // host bits cleared
  std::uint32_t mask = 0;

  bool Contains(std::uint32_t address) const { return (address & mask) == network; }
  friend bool operator==(const Ipv4Block&, const Ipv4Block&) = default;
};

std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// The dotted text of an address as it comes from a socket (network byte order).
std::string AddressText(const in_addr& address);

// A bare address is a /32 block. Host bits below the prefix are accepted and
// cleared, so "192.168.10.7/24" means 192.168.10.0/24.
std::optional<Ipv4Block> ParseBlock(std::string_view entry);

// The entries of a setting: pieces between commas, spaces and tabs; empty pieces
// (runs of separators) are dropped.
std::vector<std::string_view> SplitEntries(std::string_view setting);

}  // namespace orvane
