// Addresses and blocks as an admin writes them in the allow setting: "a.b.c.d" (one
// host) or "a.b.c.d/n" with n from 0 to 32, and IPv6 in its usual text ("fd00::1",
// "fd00::/8", n from 0 to 128). Parsing is strict (for IPv4 four decimal parts 0-255
// without leading zeros; nothing before or after): a malformed entry is rejected,
// never guessed at, because a guess could open the service wider.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// Addresses are in host byte order throughout.
struct Ipv4Block {
  std::uint32_t network = 0;  // host bits cleared
  std::uint32_t mask = 0;

  bool Contains(std::uint32_t address) const { return (address & mask) == network; }
  friend bool operator==(const Ipv4Block&, const Ipv4Block&) = default;
};

// An IPv6 block; addresses in network byte order, as in in6_addr.
struct Ipv6Block {
  std::array<unsigned char, 16> network{};  // host bits cleared
  unsigned prefix = 128;

  bool Contains(const in6_addr& address) const;
  friend bool operator==(const Ipv6Block&, const Ipv6Block&) = default;
};

std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::optional<in6_addr> ParseIpv6(std::string_view text);

// A bare address is a /32 block. Host bits below the prefix are accepted and
// cleared, so "192.168.10.7/24" means 192.168.10.0/24.
std::optional<Ipv4Block> ParseBlock(std::string_view entry);

// The same for IPv6: "fd00::1" is a /128 block, host bits are cleared. A
// v4-mapped block (within ::ffff:0:0/96, prefix 96 or more) is not an IPv6 block:
// ParseAnyBlock turns it into the IPv4 block it stands for.
std::optional<Ipv6Block> ParseIpv6Block(std::string_view entry);

// An IPv4 or IPv6 entry, a v4-mapped one as its IPv4 block.
using AddressBlock = std::variant<Ipv4Block, Ipv6Block>;
std::optional<AddressBlock> ParseAnyBlock(std::string_view entry);

// The entries of a setting: pieces between commas, spaces and tabs; empty pieces
// (runs of separators) are dropped.
std::vector<std::string_view> SplitEntries(std::string_view setting);

}  // namespace orvane
