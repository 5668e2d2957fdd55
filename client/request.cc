// Request-frame encoding.
#include "client/request.h"

#include <limits>
#include <stdexcept>

#include "protocol/little_endian.h"

namespace orvane::client {

std::string EncodeRequest(std::int32_t code, std::string_view payload) {
  // The length field is a signed 32-bit number, so this check must come before the cast below,
  // which could not hold a larger size.
  if (payload.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("payload too long for one request");
  }
  std::string frame(8, '\0');
  EncodeInt32(code, frame.data());
  // The length counts only the payload, not these 8 header bytes: a 3-byte payload gives an
  // 11-byte frame.
  EncodeInt32(static_cast<std::int32_t>(payload.size()), frame.data() + 4);
  frame.append(payload);
  return frame;
}

std::string JoinArguments(std::string_view first, std::string_view second) {
  std::string joined(first);
  joined.push_back('\0');
  joined.append(second);
  return joined;
}

}  // namespace orvane::client
