// Greedy matcher with a single backtrack point. Trying the bytes after a '*' from
// left to right and falling back only to the latest '*' gives the same answers as
// full backtracking: an earlier '*' can never help once a later one has matched.
#include "fsops/wildcard.h"

#include <cstddef>

namespace orvane {

WildcardPattern::WildcardPattern(std::string_view pattern) {
  for (const char byte : pattern) {
    if (byte == '*') {
      if (size_ > 0 && bytes_[size_ - 1] == '*') continue;
    } else if (++fixed_ > kLongestName) {
      size_ = 0;
      fixed_ = 0;
      return;  // nothing_ stays set
    }
    bytes_[size_++] = byte;
  }
  nothing_ = false;
}

bool WildcardPattern::Matches(std::string_view name) const {
  if (nothing_ || name.size() < fixed_) return false;
  const std::string_view pattern = Reduced();
  if (pattern == "*") return true;  // "DIR/*", the walk's listing, tries every entry
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;  // position in pattern just after the latest '*'
  std::size_t resume = 0;    // name position that '*' absorbs up to on the next retry
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;  // runs of '*' are one '*' by now
      resume = n;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (star == kNone) return false;
    p = star;
    n = ++resume;
  }
  if (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return WildcardPattern(pattern).Matches(name);
}

bool HasWildcard(std::string_view payload) {
  // Two memchr scans; find_first_of with a set calls memchr once per byte.
  return payload.find('*') != std::string_view::npos || payload.find('?') != std::string_view::npos;
}

}  // namespace orvane
