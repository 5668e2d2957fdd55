// WildcardMatch: whether a whole entry name matches a whole listing pattern, byte by
// byte. '*' matches any run of bytes (none included), '?' exactly one byte; every
// other byte, '.' '[' ']' '\' and 0x00 included, matches only itself. No locale.
#pragma once

#include <string_view>

namespace orvane {

// Linear in practice: one restart point for the last '*' seen, so patterns such as
// "*a*a*a*b" cost O(pattern * name) at worst instead of exponential time.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Whether the payload asks for a directory search rather than a single path.
bool HasWildcard(std::string_view payload);

}  // namespace orvane
