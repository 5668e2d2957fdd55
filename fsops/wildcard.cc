// Greedy matcher with a single backtrack point. Trying the bytes after a '*' from
// left to right and falling back only to the latest '*' gives the same answers as
// full backtracking: an earlier '*' can never help once a later one has matched.
#include "fsops/wildcard.h"

#include <cstddef>

namespace orvane {

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = kNone;   // position in pattern just after the latest '*'
  std::size_t resume = 0;     // name position that '*' absorbs up to on the next retry
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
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
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcard(std::string_view payload) {
  return payload.find_first_of("*?") != std::string_view::npos;
}

}  // namespace orvane
