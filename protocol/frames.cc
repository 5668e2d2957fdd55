// Frame codec: reads a request through ByteStream and writes a reply with its
// length prefix, prefix and text handed over together so they leave in one send.
#include "protocol/frames.h"

#include <limits>

#include "protocol/failures.h"
#include "protocol/little_endian.h"

namespace orvane {

namespace {
constexpr std::size_t kKeptCapacity = 64 * 1024;
}  // namespace

void ReadCmd(ByteStream& stream, TCmd& cmd) {
  std::string header;
  stream.ReadExact(kFrameHeaderSize, header);
  cmd.Code = DecodeInt32(std::string_view(header).substr(0, 4));
  cmd.Len = DecodeInt32(std::string_view(header).substr(4, 4));
  // A connection that once carried a huge payload should not keep its memory.
  if (cmd.Data.capacity() > kKeptCapacity) {
    std::string().swap(cmd.Data);
  } else {
    cmd.Data.clear();
  }
  if (cmd.Len > 0) stream.ReadExact(static_cast<std::size_t>(cmd.Len), cmd.Data);
}

void SendReply(std::string_view reply, ByteStream& stream) {
  if (reply.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw StreamError("reply too long for one frame");
  }
  char prefix[kReplyPrefixSize];
  EncodeInt32(static_cast<std::int32_t>(reply.size()), prefix);
  stream.WriteAll(std::string_view(prefix, sizeof prefix), reply);
}

}  // namespace orvane
