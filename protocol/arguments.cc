// Shared argument split and failure-text composition.
#include "protocol/arguments.h"

#include <charconv>

namespace orvane {

// Only the first zero byte splits, so "a\0b\0c" gives "a" and "b\0c"; both views borrow the
// payload's storage, which must outlive them.
TwoArguments SplitArguments(std::string_view payload) {
  const auto zero = payload.find('\0');
  if (zero == std::string_view::npos) return {std::string_view(), payload};
  return {payload.substr(0, zero), payload.substr(zero + 1)};
}

void SetFailure(ReplyBuffer& reply, std::string_view prefix, int error) {
  // The longest 32-bit value, -2147483648, takes 11 characters, so the conversion cannot run out
  // of room.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, error);
  reply.Assign(prefix);
  reply.Append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

}  // namespace orvane
