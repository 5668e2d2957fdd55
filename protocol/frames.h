// Request and reply frames. A request is Code (int32 LE), Len (int32 LE) and, when
// Len > 0, exactly Len payload bytes; a reply is its length (int32 LE) and its text.
// ReadCmd and SendReply throw StreamError when the stream ends or breaks mid-frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/byte_stream.h"

namespace orvane {

// One decoded request. Len is kept as received, negatives included; only Data is
// used after ReadCmd.
struct TCmd {
  std::int32_t Code = 0;
  std::int32_t Len = 0;
  std::string Data;
};

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kReplyPrefixSize = 4;

// Overwrites every field of cmd with the next request on the stream.
void ReadCmd(ByteStream& stream, TCmd& cmd);

// Writes one reply frame carrying reply unchanged. Throws StreamError for a
// reply longer than the 32-bit length field can announce.
void SendReply(std::string_view reply, ByteStream& stream);

}  // namespace orvane
