// Listing patterns: whether a whole entry name matches a whole pattern, byte by
// byte. '*' matches any run of bytes (none included), '?' exactly one byte; every
// other byte, '.' '[' ']' '\' and 0x00 included, matches only itself. No locale.
// A WildcardPattern is prepared once per request and then tried on every entry;
// it holds no heap memory and may be shared by threads that only read it.
#pragma once

#include <limits.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace orvane {

class WildcardPattern {
 public:
  // The longest name a directory entry can have; names are at most this long.
  static constexpr std::size_t kLongestName = NAME_MAX;

  // Matches no name at all.
  WildcardPattern() = default;
  // Runs of '*' become one '*' (they match the same names). A pattern that needs
  // more than kLongestName bytes other than '*' can match no entry: it is kept as
  // matching nothing, and the rest of it is not even read.
  explicit WildcardPattern(std::string_view pattern);

  // Greedy, with one restart point for the last '*' seen, so the cost per name is
  // at most Reduced().size() * name.size() steps, never exponential.
  bool Matches(std::string_view name) const;

  // The pattern after the reduction above; empty when it matches nothing.
  std::string_view Reduced() const { return {bytes_.data(), size_}; }
  bool MatchesNothing() const { return nothing_; }

 private:
  // Every byte other than '*' can stand next to its own '*', and one more may end it.
  std::array<char, 2 * kLongestName + 1> bytes_{};
  std::size_t size_ = 0;
  std::size_t fixed_ = 0;  // bytes other than '*': the shortest name that can match
  bool nothing_ = true;
};

// WildcardPattern(pattern).Matches(name), for a single try.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Whether the payload asks for a directory search rather than a single path.
bool HasWildcard(std::string_view payload);

}  // namespace orvane
