// Time-text conversion for SetAge.
#include "fsops/time_text.h"

namespace orvane {

namespace {

// The value of digit c in base, or -1 when c is no digit of that base.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

std::optional<std::int32_t> ParseTimeText(std::string_view text) {
  if (text.size() > kMaxTimeTextBytes) return std::nullopt;
  // Everything from the first 0x00 on is outside the text, but still counted above.
  text = text.substr(0, text.find('\0'));

  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';

  int base = 10;
  if (i < text.size()) {
    const char mark = text[i];
    if (mark == '$' || mark == 'x' || mark == 'X') {
      base = 16;
      ++i;
    } else if (mark == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (mark == '&') {
      base = 8;
      ++i;
    } else if (mark == '%') {
      base = 2;
      ++i;
    }
  }

  const std::uint64_t limit = base != 10 ? 4294967295u : negative ? 2147483648u : 2147483647u;
  if (i == text.size()) return std::nullopt;  // a sign or a mark without digits
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > limit) return std::nullopt;
  }

  const std::uint32_t bits = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
  return static_cast<std::int32_t>(bits);
}

}  // namespace orvane
