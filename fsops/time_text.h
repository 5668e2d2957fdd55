// The time text of SetAge: a whole number of seconds since 1970 in decimal or
// with a base mark ($ x X 0x 0X hex, & octal, % binary). ParseTimeText is pure and
// total: it returns the signed 32-bit value, or nothing for a text it rejects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

// The longest text looked at; a longer one (bytes after a 0x00 counted) is
// rejected outright, whatever it holds.
inline constexpr std::size_t kMaxTimeTextBytes = 255;

// Accepts: blanks/tabs, optional sign, optional base mark, at least one digit of
// the base, then the end of the text or a 0x00 byte (anything after it is ignored).
// The magnitude may not exceed 2147483647 in base 10 (2147483648 after '-') or
// 4294967295 in the other bases; the result is the signed value modulo 2^32.
std::optional<std::int32_t> ParseTimeText(std::string_view text);

}  // namespace orvane
