// Listing replies: decoding of well-formed replies, rejection of malformed ones
// with a message that names the fault, and the attribute word's letters and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/listing.h"
#include "tests/support/case_name.h"

namespace orvane::client {
namespace {

using namespace std::string_literals;

// Three tables drive three parameterized fixtures: a case struct holds an input and what is
// expected of it, PrintTo labels it in failure output, and one TEST_P body runs once per row. The
// reply tables feed raw bytes to DecodeListing, where a record is five fields, each ended by 0x00:
// name, time, size, attribute word, target. The attribute table passes the word directly to the
// two functions that render it, without the decoder. No row changes shared state, so rows may run
// alone or in any order.
struct DecodeCase {
  const char* name;
  std::string reply;
  std::vector<ListingRecord> records;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ClientDecodeListingTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ClientDecodeListingTest, DecodesEveryRecord) {
  EXPECT_EQ(DecodeListing(GetParam().reply), GetParam().records);
}

// In FileAndLink the doubled zero after 32 ends first the attribute field and then an empty
// target, giving ten fields and two records. The last row's target is byte 0x80, a backslash and a
// t, so the decoder must not interpret escapes.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientDecodeListingTest,
    ::testing::Values(
        DecodeCase{"Empty", "", {}},
        DecodeCase{"FileAndLink",
                   "report.txt\0" "1000000000\0" "1234\0" "32\0\0"
                   "report-latest\0" "1073741824\0" "23\0" "1056\0" "archive/report-2023.txt\0"s,
                   {{"report.txt", 1000000000, 1234, 32, ""},
                    {"report-latest", 1073741824, 23, 1056, "archive/report-2023.txt"}}},
        DecodeCase{"Extremes",
                   "\0-2147483648\0" "9223372036854775807\0" "4294967295\0\0"s,
                   {{"", -2147483648, 9223372036854775807, 4294967295u, ""}}},
        DecodeCase{"RawBytesKept", "\xff\xfe n\x01\0" "-1\0" "0\0" "1056\0" "\x80\\t\0"s,
                   {{"\xff\xfe n\x01", -1, 0, 1056, "\x80\\t"}}}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
  const char* name;
  std::string reply;
  const char* message_part;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class ClientMalformedListingTest : public ::testing::TestWithParam<MalformedCase> {};

// FAIL() returns from the body when nothing is thrown; an exception of another type escapes the
// catch and gtest reports it as a failure.
TEST_P(ClientMalformedListingTest, IsRejectedWithItsFault) {
  try {
    DecodeListing(GetParam().reply);
    FAIL() << "accepted";
  } catch (const MalformedReply& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos)
        << error.what();
  }
}

// One valid record for rows to spoil by appending. The s suffix keeps the embedded zeros, and the
// literals are split because "\01" would be read as a single octal escape.
const std::string kGood = "a\0" "1\0" "2\0" "32\0\0"s;

// The limits sit one past what fits: 2147483648 for the signed time, 4294967296 for the unsigned
// attribute word. Records are counted from one in messages, so a fault after kGood is in record 2.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientMalformedListingTest,
    ::testing::Values(
        MalformedCase{"OneField", "a\0"s, "1 fields, not a multiple of five"},
        MalformedCase{"FourFields", "a\0" "1\0" "2\0" "32\0"s, "4 fields"},
        MalformedCase{"SixFields", kGood + "b\0"s, "6 fields"},
        MalformedCase{"NoFinalZero", kGood + "b", "1 bytes after the last 0x00"},
        MalformedCase{"NoZeroAtAll", "abc", "3 bytes after the last 0x00"},
        MalformedCase{"TimeNotDigits", "a\0" "12a\0" "2\0" "32\0\0"s, "time field \"12a\""},
        MalformedCase{"TimeEmpty", "a\0\0" "2\0" "32\0\0"s, "time field \"\""},
        MalformedCase{"TimePlus", "a\0" "+5\0" "2\0" "32\0\0"s, "time field"},
        MalformedCase{"TimeBlank", "a\0" " 5\0" "2\0" "32\0\0"s, "time field"},
        MalformedCase{"TimeBeyond32Bits", "a\0" "2147483648\0" "2\0" "32\0\0"s, "time field"},
        MalformedCase{"SizeNotNumber", "a\0" "1\0" "x\0" "32\0\0"s, "size field \"x\""},
        MalformedCase{"AttrNegative", "a\0" "1\0" "2\0" "-1\0\0"s, "attribute field \"-1\""},
        MalformedCase{"AttrBeyond32Bits", "a\0" "1\0" "2\0" "4294967296\0\0"s, "attribute field"},
        MalformedCase{"ControlBytesShownEscaped", "a\0" "1\n\0" "2\0" "32\0\0"s, "\"1\\x0a\""},
        MalformedCase{"SecondRecordNamed", kGood + "b\0" "1\0" "2\0" "3x\0\0"s, "record 2"}),
    [](const auto& info) { return info.param.name; });

struct AttributeCase {
  std::uint32_t attr;
  const char* letters;
  std::vector<std::string> names;
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.attr << " " << c.letters; }

class ClientAttributeTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ClientAttributeTest, LettersAndNames) {
  EXPECT_EQ(AttributeLetters(GetParam().attr), GetParam().letters);
  EXPECT_EQ(AttributeNames(GetParam().attr), GetParam().names);
}

// Names come in ascending bit order, and unnamed bits appear by number: 0x40 gives bit6. Letters
// have five fixed places; archive has none, so 32 shows only dashes, while 51 (32+16+2+1) shows
// d-hr-.
INSTANTIATE_TEST_SUITE_P(
    Words, ClientAttributeTest,
    ::testing::Values(
        AttributeCase{32, "-----", {"archive"}},
        AttributeCase{33, "---r-", {"readonly", "archive"}},
        AttributeCase{34, "--h--", {"hidden", "archive"}},
        AttributeCase{36, "----s", {"system", "archive"}},
        AttributeCase{48, "d----", {"directory", "archive"}},
        AttributeCase{51, "d-hr-", {"readonly", "hidden", "directory", "archive"}},
        AttributeCase{1056, "-l---", {"archive", "symlink"}},
        AttributeCase{1072, "dl---", {"directory", "archive", "symlink"}},
        AttributeCase{0x20 | 0x40 | 0x80000000u, "-----", {"archive", "bit6", "bit31"}}),
    testing::NameBy<&AttributeCase::attr>());

}  // namespace
}  // namespace orvane::client
