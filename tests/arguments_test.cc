// The two-argument split and failure-text composition shared by every handler.
#include "fsops/sys_path.h"
#include "protocol/arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane {
namespace {

using namespace std::string_literals;

// Checks the text handling around a request on in-memory strings, with no process or socket. Each
// SplitCase pairs a raw payload with the two halves SplitArguments must return, and the table of
// cases runs through one parameterised test. The remaining tests cover the failure text written
// into a reply and the cut a path gets before the system sees it. Literals holding zero bytes need
// the s suffix, since a plain literal converted to std::string ends at its first zero.
struct SplitCase {
  const char* name;
  std::string payload;
  std::string first;
  std::string second;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitArgumentsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTest, SplitsAtTheFirstZeroByte) {
  const auto& c = GetParam();
  const auto [first, second] = SplitArguments(c.payload);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, c.second);
}

// A payload without a zero goes whole into the second half, not the first; only the first zero
// splits, so "A\0B\0C\0" gives "A" and "B\0C\0".
INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitArgumentsTest,
    ::testing::Values(SplitCase{"Both", "/tmp/x\0/tmp/y"s, "/tmp/x", "/tmp/y"},
                      SplitCase{"EmptyFirst", "\0B"s, "", "B"},
                      SplitCase{"EmptySecond", "A\0"s, "A", ""},
                      SplitCase{"OnlyZero", "\0"s, "", ""},
                      SplitCase{"NoZero", "whole payload", "", "whole payload"},
                      SplitCase{"Empty", "", "", ""},
                      SplitCase{"LaterZerosStayInSecond", "A\0B\0C\0"s, "A", "B\0C\0"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetFailureTest, PrefixThenDecimalErrorReplacingWhateverWasThere) {
  struct Case {
    std::string_view prefix;
    int error;
    std::string text;
  };
  const Case cases[] = {
      {"P: ", 2, "P: 2"},
      {"P: ", 0, "P: 0"},
      {"P: ", -5, "P: -5"},
      {"Longer prefix: ", 2147483647, "Longer prefix: 2147483647"},
  };
  for (const auto& c : cases) {
    ReplyBuffer reply;
    // Longer than each expected text, so a leftover tail would show in the comparison.
    reply.Assign("an earlier, longer reply that must not survive");
    SetFailure(reply, c.prefix, c.error);
    EXPECT_EQ(reply.view(), c.text);
  }
}

TEST(SysPathTest, SystemSeesBytesUpToTheFirstZero) {
  EXPECT_EQ(SysPath("a/b\0c"s).str(), "a/b");
  EXPECT_EQ(SysPath("\0c"s).str(), "");
  // Bytes that are not valid UTF-8, and the backslash, pass through unchanged.
  EXPECT_EQ(SysPath("\xff\x80/\\"s).str(), "\xff\x80/\\"s);
}

}  // namespace
}  // namespace orvane
