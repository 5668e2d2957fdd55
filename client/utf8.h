// Strict UTF-8 reading of raw name bytes, shared by the JSON and the terminal
// renderings: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::client {

// Length (1 to 4) of the valid UTF-8 sequence at bytes[at], or 0 when none starts
// there. at must be less than bytes.size().
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t at);

// The code point of a sequence Utf8SequenceLength accepted.
std::uint32_t Utf8CodePoint(std::string_view sequence);

}  // namespace orvane::client
