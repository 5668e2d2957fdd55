// Fuzz target: SetAge's time-text conversion (ParseTimeText) against a model
// written straight from the rules: length limit, blanks, sign, base mark, digits
// of the base up to the end or a 0x00 byte, range per base, value modulo 2^32.
// The model checks the range on the digit string itself (leading zeros stripped,
// then a few significant digits evaluated in 128 bits), not while
// accumulating, so the two cannot share an overflow mistake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/time_text.h"

namespace {

int DigitOf(char c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::size_t at = kDigits.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::optional<std::int32_t> ModelTimeText(std::string_view all) {
  if (all.size() >= 256) return std::nullopt;
  std::string_view text = all.substr(0, all.find('\0'));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);

  bool negative = false;
  if (text.starts_with('-') || text.starts_with('+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }

  unsigned base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with('&')) {
    base = 8;
    text.remove_prefix(1);
  } else if (text.starts_with('%')) {
    base = 2;
    text.remove_prefix(1);
  }

  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    const int digit = DigitOf(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
  }
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  // More significant digits than this exceed 2^32 in their base (33 binary digits,
  // 12 octal, decimal or hex ones), and 12 hex digits still fit in 128 bits.
  if (text.size() > (base == 2 ? 33u : 12u)) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (const char c : text) magnitude = magnitude * base + static_cast<unsigned>(DigitOf(c));

  const unsigned __int128 limit =
      base != 10 ? 4294967295u : (negative ? 2147483648u : 2147483647u);
  if (magnitude > limit) return std::nullopt;
  const std::uint64_t low = static_cast<std::uint64_t>(magnitude) & 0xFFFFFFFFu;
  const std::uint32_t bits = static_cast<std::uint32_t>(negative ? (0x100000000u - low) : low);
  return static_cast<std::int32_t>(bits);
}

[[noreturn]] void Mismatch(std::string_view text, std::optional<std::int32_t> got,
                           std::optional<std::int32_t> want) {
  std::fprintf(stderr, "time text of %zu bytes: got %s%d, model %s%d\n", text.size(),
               got ? "" : "rejected/", got.value_or(0), want ? "" : "rejected/", want.value_or(0));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = orvane::ParseTimeText(text);
  const auto want = ModelTimeText(text);
  if (got != want) Mismatch(text, got, want);

  // Every accepted value reads back from its own decimal text.
  if (got) {
    const std::string decimal = std::to_string(*got);
    if (orvane::ParseTimeText(decimal) != got) Mismatch(decimal, orvane::ParseTimeText(decimal), got);
  }
  return 0;
}
