// The connection's reply buffer: ordinary replies stay in a kept heap block, a very
// large one moves into a mapping without losing a byte, and Trim between requests
// gives back everything above the kept amount.
#include "protocol/reply_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  return bytes;
}

TEST(ReplyBufferTest, GrowsAcrossTheMappingThresholdKeepingEveryByte) {
  for (const std::size_t size : {std::size_t{10}, ReplyBuffer::kKeptBytes + 1,
                                 ReplyBuffer::kMapFrom - 1, ReplyBuffer::kMapFrom + 1,
                                 std::size_t{24} << 20}) {
    ReplyBuffer reply;
    const std::string bytes = Pattern(size);
    // In pieces, as a listing appends records.
    for (std::size_t at = 0; at < size; at += 1000) {
      reply.Append(std::string_view(bytes).substr(at, 1000));
    }
    EXPECT_EQ(reply.size(), size);
    EXPECT_TRUE(reply.view() == bytes) << size;
    if (size < ReplyBuffer::kMapFrom / 2) {
      EXPECT_FALSE(reply.mapped()) << size;
    }
    if (size > ReplyBuffer::kMapFrom) {
      EXPECT_TRUE(reply.mapped()) << size;
    }
  }
}

TEST(ReplyBufferTest, TrimKeepsASmallBlockAndGivesBackALargeOne) {
  ReplyBuffer reply;
  reply.Assign(Pattern(1000));
  const std::size_t small_capacity = reply.capacity();
  reply.Trim();
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(reply.capacity(), small_capacity);  // reused by the next request as it is

  reply.Assign(Pattern(ReplyBuffer::kKeptBytes * 4));
  reply.Trim();
  EXPECT_EQ(reply.capacity(), 0u);

  reply.Assign(Pattern(ReplyBuffer::kMapFrom * 3));
  ASSERT_TRUE(reply.mapped());
  reply.Trim();
  EXPECT_FALSE(reply.mapped());
  EXPECT_EQ(reply.capacity(), 0u);

  reply.Assign("after");  // and the buffer serves on
  EXPECT_EQ(reply.view(), "after");
}

TEST(ReplyBufferTest, ReserveAndCommitWriteInPlace) {
  ReplyBuffer reply;
  reply.Assign("ab");
  char* at = reply.Reserve(3);
  at[0] = 'c';
  at[1] = 'd';
  reply.Commit(at + 2);
  EXPECT_EQ(reply.view(), "abcd");
  reply.clear();
  EXPECT_EQ(reply.view(), "");
}

}  // namespace
}  // namespace orvane
