// Strict IPv4 address and block parsing for the allow setting.
#include "server/allow_list.h"

#include <arpa/inet.h>

#include <charconv>

namespace orvane {

std::string AddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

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
