// 32-bit integers on the wire are little-endian on every host.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

inline std::int32_t DecodeInt32(std::string_view four) {
  const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(four[i])); };
  return static_cast<std::int32_t>(b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
}

inline void EncodeInt32(std::int32_t value, char out[4]) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace orvane
