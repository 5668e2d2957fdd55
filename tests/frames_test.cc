// Frame decoding and encoding against an in-memory stream.
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/failures.h"
#include "tests/support/case_name.h"

namespace orvane {
namespace {

// Serves reads from a fixed byte string and records writes.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::string input) : input_(std::move(input)) {}
  // Takes all n bytes or none: the check throws before anything is appended or consumed. Bytes are
  // added to what `out` already holds, so old content stays unless the caller clears it.
  void ReadExact(std::size_t n, std::string& out) override {
    if (input_.size() - pos_ < n) throw StreamError("end of input");
    out.append(input_, pos_, n);
    pos_ += n;
  }
  // Counts calls, not bytes, so a frame sent as a separate head and body would show as two writes
  // although `written` looks the same.
  void WriteAll(std::string_view head, std::string_view body) override {
    ++writes;
    written.append(head).append(body);
  }
  std::size_t left() const { return input_.size() - pos_; }
  std::string written;
  int writes = 0;

 private:
  std::string input_;
  // Never passes input_.size(), which keeps the unsigned subtractions in ReadExact and left() from
  // wrapping.
  std::size_t pos_ = 0;
};

// Takes ints because a constant such as 0xFF in braces would not convert to a signed char without
// a narrowing error; zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

struct DecodeCase {
  const char* name;
  std::string wire;
  std::int32_t code;
  // The length as sent, so it may be negative while `data` is empty.
  std::int32_t len;
  std::string data;
  std::size_t left;  // bytes that belong to the next frame
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ReadCmdTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ReadCmdTest, DecodesOneFrameAndLeavesTheRest) {
  const auto& c = GetParam();
  MemoryStream stream(c.wire);
  // Filled beforehand so that a field ReadCmd fails to set shows up, above all old Data surviving
  // a frame without payload.
  TCmd cmd{99, 99, "stale"};
  ReadCmd(stream, cmd);
  EXPECT_EQ(cmd.Code, c.code);
  EXPECT_EQ(cmd.Len, c.len);
  EXPECT_EQ(cmd.Data, c.data);
  EXPECT_EQ(stream.left(), c.left);
}

// On the wire come a four-byte code, a four-byte length, low byte first, then the payload. A
// negative length consumes no payload: after FF FF FF FF (-1) the next four bytes stay unread. In
// RenameArguments 0x0D is 13: six bytes, a zero byte, six bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadCmdTest,
    ::testing::Values(
        DecodeCase{"RemoveFile", Bytes({6, 0, 0, 0, 6, 0, 0, 0, '/', 't', 'm', 'p', '/', 'x'}), 6, 6,
                   "/tmp/x", 0},
        DecodeCase{"ZeroLength", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}), 1, 0, "", 4},
        DecodeCase{"NegativeLength", Bytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}), 2, -1,
                   "", 4},
        DecodeCase{"MostNegativeLength", Bytes({2, 0, 0, 0, 0, 0, 0, 0x80}), 2, INT32_MIN, "", 0},
        DecodeCase{"NegativeCode", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'a'}), -1, 1, "a", 0},
        DecodeCase{"BinaryPayload", Bytes({7, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x80, 0xFF, 0x00}), 7, 4,
                   Bytes({0x00, 0x80, 0xFF, 0x00}), 0},
        DecodeCase{"RenameArguments",
                   Bytes({7, 0, 0, 0, 0x0D, 0, 0, 0, '/', 't', 'm', 'p', '/', 'x', 0, '/', 't', 'm',
                          'p', '/', 'y'}),
                   7, 13, std::string("/tmp/x\0/tmp/y", 13), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first input ends inside the code; the second announces 10 payload bytes and holds 3.
TEST(ReadCmdTest, TruncatedFramesFail) {
  for (const std::string& wire : {Bytes({1, 0, 0}), Bytes({1, 0, 0, 0, 10, 0, 0, 0, 'a', 'b', 'c'})}) {
    MemoryStream stream(wire);
    TCmd cmd;
    EXPECT_THROW(ReadCmd(stream, cmd), StreamError);
  }
}

struct EncodeCase {
  const char* name;
  std::string text;
  std::string wire;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class SendReplyTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(SendReplyTest, OneFrameInOneWrite) {
  MemoryStream stream("");
  SendReply(GetParam().text, stream);
  EXPECT_EQ(stream.written, GetParam().wire);
  EXPECT_EQ(stream.writes, 1);
}

// A reply has a length but no code. 0x14 is the 20 characters of the failure text, and A0 86 01 00
// is 0x186A0, or 100000, low byte first.
INSTANTIATE_TEST_SUITE_P(
    Frames, SendReplyTest,
    ::testing::Values(
        EncodeCase{"Empty", "", Bytes({0, 0, 0, 0})},
        EncodeCase{"FailureText", "RemoveFile failed: 2",
                   Bytes({0x14, 0, 0, 0}) + "RemoveFile failed: 2"},
        EncodeCase{"Large", std::string(100000, 'x'), Bytes({0xA0, 0x86, 0x01, 0}) + std::string(100000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
