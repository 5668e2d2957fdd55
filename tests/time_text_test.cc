// The time-text conversion: every accepted form with its value, every rejected one.
#include "fsops/time_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace orvane {
namespace {

using namespace std::string_literals;

// An empty `value` means the text must be rejected. `text` is a std::string so that a case can
// hold NUL characters.
struct TimeCase {
  std::string text;
  std::optional<std::int32_t> value;
};

// GoogleTest finds this by argument-dependent lookup and shows the text in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class TimeTextTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextTest, ConvertsOrRejects) {
  EXPECT_EQ(ParseTimeText(GetParam().text), GetParam().value) << "text: " << GetParam().text;
}

// Test names may hold only letters, digits and underscores, so other characters become their
// codes: " 1" turns into "_32_1". The unsigned char keeps isalnum within its valid range.
std::string Printable(const std::string& text) {
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) name.push_back(static_cast<char>(c));
    else name.append("_" + std::to_string(c) + "_");
  }
  if (name.size() > 24) name.resize(24);  // the index keeps names unique
  return name.empty() ? "empty" : name;
}

const auto kNone = std::nullopt;

// Prefixes choose the base: "$", "x" and "0x" hexadecimal, "&" octal, "%" binary. Prefixed numbers
// may fill 32 bits and are taken as two's complement, so $FFFFFFFF is -1 and -$FFFFFFFF is 1. A
// NUL ends the number. The last case is 255 characters long, the longest accepted here.
INSTANTIATE_TEST_SUITE_P(
    Accepted, TimeTextTest,
    ::testing::Values(TimeCase{"1000000000", 1000000000}, TimeCase{" 1000000000", 1000000000},
                      TimeCase{"\t \t1000000000", 1000000000}, TimeCase{"+1000000000", 1000000000},
                      TimeCase{"$3B9ACA00", 1000000000}, TimeCase{"x3b9aca00", 1000000000},
                      TimeCase{"X3B9ACA00", 1000000000}, TimeCase{"0x3B9ACA00", 1000000000},
                      TimeCase{"0X3b9aCa00", 1000000000}, TimeCase{"&7346545000", 1000000000},
                      TimeCase{"%111011100110101100101000000000", 1000000000},
                      TimeCase{"0", 0}, TimeCase{"-0", 0}, TimeCase{"007", 7},
                      TimeCase{"$0000000000000000000000001", 1}, TimeCase{"2147483647", 2147483647},
                      TimeCase{"-2147483648", INT32_MIN}, TimeCase{"-1", -1},
                      TimeCase{"$FFFFFFFF", -1}, TimeCase{"$80000000", INT32_MIN},
                      TimeCase{"-$1", -1}, TimeCase{"-$FFFFFFFF", 1}, TimeCase{"-x80000000", INT32_MIN},
                      TimeCase{"&37777777777", -1}, TimeCase{"%11111111111111111111111111111111", -1},
                      TimeCase{"42\0junk after the end"s, 42}, TimeCase{"42\0"s, 42},
                      TimeCase{std::string(254, ' ') + "7", 7}),
    [](const auto& info) { return std::to_string(info.index) + "_" + Printable(info.param.text); });

// The limits sit one past the accepted ones: decimal stops at the signed range, while $100000000
// and &40000000000 are both 2 to the 32nd. Blanks may only lead, and a line feed is no blank. The
// last two texts are 256 characters long, and the second shows that characters after a NUL count
// towards the length. "\0" "1" is split because "\01" would be a single octal escape.
INSTANTIATE_TEST_SUITE_P(
    Rejected, TimeTextTest,
    ::testing::Values(TimeCase{"", kNone}, TimeCase{" ", kNone}, TimeCase{"1000000000 ", kNone},
                      TimeCase{"12abc", kNone}, TimeCase{"2147483648", kNone},
                      TimeCase{"-2147483649", kNone}, TimeCase{"0x", kNone}, TimeCase{"$", kNone},
                      TimeCase{"-", kNone}, TimeCase{"+", kNone}, TimeCase{"-$", kNone},
                      TimeCase{"$100000000", kNone}, TimeCase{"-$100000000", kNone},
                      TimeCase{"&40000000000", kNone}, TimeCase{"&8", kNone}, TimeCase{"%2", kNone},
                      TimeCase{"$G", kNone}, TimeCase{"$-1", kNone}, TimeCase{"+-1", kNone},
                      TimeCase{"- 1", kNone}, TimeCase{"1 2", kNone}, TimeCase{"\n1", kNone},
                      TimeCase{"00x1", kNone}, TimeCase{"\0" "1"s, kNone},
                      TimeCase{"x0x1", kNone}, TimeCase{"1.5", kNone},
                      TimeCase{std::string(255, ' ') + "7", kNone},
                      TimeCase{"7\0"s + std::string(254, '9'), kNone}),
    [](const auto& info) { return std::to_string(info.index) + "_" + Printable(info.param.text); });

}  // namespace
}  // namespace orvane
