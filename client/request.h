// Encoding of request frames on the client side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::client {

// Code and length as 32-bit little-endian, then the payload.
std::string EncodeRequest(std::int32_t code, std::string_view payload);

// Joins two arguments with the 0x00 byte the service splits them at.
std::string JoinArguments(std::string_view first, std::string_view second);

}  // namespace orvane::client
