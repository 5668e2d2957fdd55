// Strict address and block parsing for the allow setting.
#include "server/allow_list.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace orvane {

namespace {

// A decimal number of 1-3 digits without a leading zero (so "010" cannot be read
// as octal by one tool and decimal by another), at most `limit`.
std::optional<std::uint32_t> ParseSmallNumber(std::string_view text, std::uint32_t limit) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value > limit) return std::nullopt;
  return value;
}

// The bits of byte i (of 16) that a prefix of `prefix` bits keeps.
unsigned char ByteMask(unsigned prefix, unsigned i) {
  const unsigned bits = prefix >= 8 * (i + 1) ? 8 : prefix > 8 * i ? prefix - 8 * i : 0;
  return static_cast<unsigned char>(0xff00u >> bits);
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = ParseSmallNumber(text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    address = (address << 8) | *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

std::optional<Ipv4Block> ParseBlock(std::string_view entry) {
  const std::size_t slash = entry.find('/');
  const auto address = ParseIpv4(entry.substr(0, slash));
  if (!address) return std::nullopt;
  std::uint32_t prefix = 32;
  if (slash != std::string_view::npos) {
    const auto parsed = ParseSmallNumber(entry.substr(slash + 1), 32);
    if (!parsed) return std::nullopt;
    prefix = *parsed;
  }
  // Shifting a 32-bit value by 32 is undefined, hence the /0 case apart.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Ipv4Block{*address & mask, mask};
}

std::optional<in6_addr> ParseIpv6(std::string_view text) {
  // inet_pton reads the usual forms and nothing else (no zone, no blanks); the
  // copy gives it the NUL it needs, so a NUL inside the text cannot shorten it.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  in6_addr address{};
  if (::inet_pton(AF_INET6, copy.c_str(), &address) != 1) return std::nullopt;
  return address;
}

bool Ipv6Block::Contains(const in6_addr& address) const {
  for (unsigned i = 0; i < 16; ++i) {
    if ((address.s6_addr[i] & ByteMask(prefix, i)) != network[i]) return false;
  }
  return true;
}

std::optional<Ipv6Block> ParseIpv6Block(std::string_view entry) {
  const std::size_t slash = entry.find('/');
  const auto address = ParseIpv6(entry.substr(0, slash));
  if (!address) return std::nullopt;
  Ipv6Block block;
  if (slash != std::string_view::npos) {
    const auto parsed = ParseSmallNumber(entry.substr(slash + 1), 128);
    if (!parsed) return std::nullopt;
    block.prefix = *parsed;
  }
  for (unsigned i = 0; i < 16; ++i) {
    block.network[i] = static_cast<unsigned char>(address->s6_addr[i] & ByteMask(block.prefix, i));
  }
  return block;
}

std::optional<AddressBlock> ParseAnyBlock(std::string_view entry) {
  if (const auto v4 = ParseBlock(entry)) return *v4;
  const auto v6 = ParseIpv6Block(entry);
  if (!v6) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (v6->prefix < 96 || std::memcmp(v6->network.data(), kMapped, sizeof kMapped) != 0) return *v6;
  // A v4-mapped peer is checked as its IPv4 address, so its block must be IPv4 too.
  std::uint32_t network = 0;
  for (unsigned i = 12; i < 16; ++i) network = (network << 8) | v6->network[i];
  const unsigned prefix = v6->prefix - 96;
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Ipv4Block{network & mask, mask};
}

std::vector<std::string_view> SplitEntries(std::string_view setting) {
  std::vector<std::string_view> entries;
  std::size_t i = 0;
  while (i < setting.size()) {
    while (i < setting.size() && IsSeparator(setting[i])) ++i;
    const std::size_t start = i;
    while (i < setting.size() && !IsSeparator(setting[i])) ++i;
    if (i > start) entries.push_back(setting.substr(start, i - start));
  }
  return entries;
}

}  // namespace orvane
