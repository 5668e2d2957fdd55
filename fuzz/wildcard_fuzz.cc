// Fuzz target: WildcardMatch against a dynamic-programming matcher that follows
// the rules literally ('*' any run, '?' one byte, every other byte itself).
// The first input byte says how many of the rest form the pattern; the model only
// runs on names a directory can hold (at most NAME_MAX bytes) and patterns of at
// most 256 bytes, the matcher under test on anything (libFuzzer's timeout catches a
// blow-up on long inputs).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fsops/wildcard.h"

namespace {

constexpr std::size_t kModelPatternLimit = 256;

// matches[i][j]: pattern from i matches name from j.
bool ModelMatch(std::string_view pattern, std::string_view name) {
  const std::size_t p = pattern.size();
  const std::size_t n = name.size();
  std::vector<std::vector<char>> matches(p + 1, std::vector<char>(n + 1, 0));
  matches[p][n] = 1;
  for (std::size_t i = p; i-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        matches[i][j] = matches[i + 1][j] || (j < n && matches[i][j + 1]);
      } else if (j < n && (pattern[i] == '?' || pattern[i] == name[j])) {
        matches[i][j] = matches[i + 1][j + 1];
      }
    }
  }
  return matches[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = data[0] < rest.size() ? data[0] : rest.size();
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view name = rest.substr(split);

  const bool got = orvane::WildcardMatch(pattern, name);
  if (pattern.size() <= kModelPatternLimit &&
      name.size() <= orvane::WildcardPattern::kLongestName) {
    const bool want = ModelMatch(pattern, name);
    if (got != want) {
      std::fprintf(stderr, "pattern of %zu bytes, name of %zu: got %d, model %d\n",
                   pattern.size(), name.size(), got, want);
      std::abort();
    }
  }
  const bool wild = rest.find('*') != std::string_view::npos || rest.find('?') != std::string_view::npos;
  if (orvane::HasWildcard(rest) != wild) std::abort();
  return 0;
}
