// Text conversions of the client: times (Unix seconds and ISO-8601 UTC, both
// ways) and the explanation of failure replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "client/failure_text.h"
#include "client/time_text.h"
#include "tests/support/case_name.h"

namespace orvane::client {
namespace {

using namespace std::string_literals;

// Table rows and one sweep check the conversions between seconds and text, then the stricter
// parser for time arguments, then the wording of failure replies. FormatUtc and ParseIsoUtc are
// tested as inverses, so a row serves both directions. ParseTimeArgument accepts more shapes, such
// as @seconds, but must refuse results outside a signed 32-bit value. ExplainFailure keeps the
// reply's text and adds a meaning when its number has one.
struct UtcCase {
  std::int64_t seconds;
  const char* text;
};

void PrintTo(const UtcCase& c, std::ostream* os) { *os << c.seconds << " " << c.text; }

class ClientFormatUtcTest : public ::testing::TestWithParam<UtcCase> {};

TEST_P(ClientFormatUtcTest, FormatsAndParsesBack) {
  EXPECT_EQ(FormatUtc(GetParam().seconds), GetParam().text);
  EXPECT_EQ(ParseIsoUtc(GetParam().text), GetParam().seconds);
}

// Negative seconds must round down to the earlier day: -1 is second 86399 of 1969-12-31, not a
// moment in 1970. Year 2000 has a February 29 and 2100 does not; the 2100 row also lies beyond 32
// bits, which these two functions must still handle.
INSTANTIATE_TEST_SUITE_P(
    Instants, ClientFormatUtcTest,
    ::testing::Values(UtcCase{0, "1970-01-01T00:00:00Z"},
                      UtcCase{1000000000, "2001-09-09T01:46:40Z"},
                      UtcCase{1073741824, "2004-01-10T13:37:04Z"},
                      UtcCase{-1, "1969-12-31T23:59:59Z"},
                      UtcCase{-86400, "1969-12-31T00:00:00Z"},
                      UtcCase{951782400, "2000-02-29T00:00:00Z"},
                      UtcCase{4107542400, "2100-03-01T00:00:00Z"},
                      UtcCase{std::numeric_limits<std::int32_t>::min(), "1901-12-13T20:45:52Z"},
                      UtcCase{std::numeric_limits<std::int32_t>::max(), "2038-01-19T03:14:07Z"}),
    testing::NameBy<&UtcCase::text>());

// The step is 608471 seconds, a week plus 1:01:11, so about 7000 instants are tried. The counter
// is 64 bits wide because the last addition passes the 32-bit maximum before the loop condition
// ends it.
TEST(ClientFormatUtcTest, RoundTripsAcrossTheAgentsRange) {
  // A step that is not a divisor of a day walks through every time of day too.
  for (std::int64_t s = std::numeric_limits<std::int32_t>::min();
       s <= std::numeric_limits<std::int32_t>::max(); s += 86400 * 7 + 3671) {
    // ASSERT stops at the first mismatch; EXPECT could report thousands.
    ASSERT_EQ(ParseIsoUtc(FormatUtc(s)), s) << FormatUtc(s);
  }
}

struct TimeArgumentCase {
  const char* text;
  // Empty means refused. Zero cannot stand for that, since "@0" is a valid time.
  std::optional<std::int32_t> seconds;
};

// PrintToString quotes the text and escapes control bytes, so the empty text and a leading blank
// stay visible.
void PrintTo(const TimeArgumentCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class ClientTimeArgumentTest : public ::testing::TestWithParam<TimeArgumentCase> {};

TEST_P(ClientTimeArgumentTest, AcceptsSecondsAndIsoWithinRange) {
  EXPECT_EQ(ParseTimeArgument(GetParam().text), GetParam().seconds) << GetParam().text;
}

// An offset is subtracted to reach UTC: 20:16:40-05:30 becomes 01:46:40 the next day, 1000000000.
// A date alone means its midnight in UTC, 6400 seconds before that. A time of day needs Z or an
// offset with a colon. The ISO limits are tested to the second: 03:14:07 in 2038 is the last that
// fits, 03:14:08 is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClientTimeArgumentTest,
    ::testing::Values(
        TimeArgumentCase{"@1000000000", 1000000000},
        TimeArgumentCase{"@-5", -5},
        TimeArgumentCase{"@0", 0},
        TimeArgumentCase{"@2147483647", 2147483647},
        TimeArgumentCase{"@-2147483648", std::numeric_limits<std::int32_t>::min()},
        TimeArgumentCase{"2001-09-09T01:46:40Z", 1000000000},
        TimeArgumentCase{"2001-09-09T03:46:40+02:00", 1000000000},
        TimeArgumentCase{"2001-09-08T20:16:40-05:30", 1000000000},
        TimeArgumentCase{"2001-09-09", 999993600},
        TimeArgumentCase{"1901-12-13T20:45:52Z", std::numeric_limits<std::int32_t>::min()},
        TimeArgumentCase{"2000-02-29T12:00:00Z", 951825600},
        // Refused: outside 32 bits, not a date, not the supported shapes; a bare
        // number may mean seconds or a year, and is taken for neither.
        TimeArgumentCase{"@2147483648", std::nullopt},
        TimeArgumentCase{"@-2147483649", std::nullopt},
        TimeArgumentCase{"1000000000", std::nullopt},
        TimeArgumentCase{"2020", std::nullopt},
        TimeArgumentCase{"-5", std::nullopt},
        TimeArgumentCase{"@", std::nullopt},
        TimeArgumentCase{"@ 5", std::nullopt},
        TimeArgumentCase{"@2001-09-09", std::nullopt},
        TimeArgumentCase{"2038-01-19T03:14:08Z", std::nullopt},
        TimeArgumentCase{"1901-12-13T20:45:51Z", std::nullopt},
        TimeArgumentCase{"", std::nullopt},
        TimeArgumentCase{"+5", std::nullopt},
        TimeArgumentCase{" 5", std::nullopt},
        TimeArgumentCase{"1e9", std::nullopt},
        TimeArgumentCase{"2001-02-29", std::nullopt},
        TimeArgumentCase{"1900-02-29", std::nullopt},
        TimeArgumentCase{"2001-13-01", std::nullopt},
        TimeArgumentCase{"2001-04-31", std::nullopt},
        TimeArgumentCase{"2001-09-09T24:00:00Z", std::nullopt},
        TimeArgumentCase{"2001-09-09T01:60:00Z", std::nullopt},
        TimeArgumentCase{"2001-09-09T01:46:40", std::nullopt},
        TimeArgumentCase{"2001-09-09T01:46:40.5Z", std::nullopt},
        TimeArgumentCase{"2001-09-09T01:46:40+0200", std::nullopt},
        TimeArgumentCase{"2001-9-9", std::nullopt}),
    testing::NameBy<&TimeArgumentCase::text>());

struct FailureCase {
  // A plain C string suffices here because no row contains a 0x00 byte, unlike the listing
  // replies.
  const char* reply;
  const char* explained;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.reply); }

class ClientExplainFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClientExplainFailureTest, AppendsTheMeaningOfTheNumber) {
  EXPECT_EQ(ExplainFailure(GetParam().reply), GetParam().explained);
}

// The expected meanings are the Linux error texts, such as 39 for a directory that is not empty.
// The number must be the whole end of the reply, so "2x" gains nothing. Ordinary replies stay
// unquoted despite their spaces; in the last row the control bytes cause shell-style quoting, and
// the meaning of 1 is added outside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientExplainFailureTest,
    ::testing::Values(
        FailureCase{"RemoveFile failed: 2", "RemoveFile failed: 2 (No such file or directory)"},
        FailureCase{"SymLink creation failed: 18",
                    "SymLink creation failed: 18 (Invalid cross-device link)"},
        FailureCase{"RemoveDir failed: 39", "RemoveDir failed: 39 (Directory not empty)"},
        FailureCase{"CreateDir failed: 13", "CreateDir failed: 13 (Permission denied)"},
        // Texts this tool cannot read stay as the agent sent them.
        FailureCase{"SetAge failed: 99999", "SetAge failed: 99999"},
        FailureCase{"SetAge failed: 2x", "SetAge failed: 2x"},
        FailureCase{"SetAge failed: ", "SetAge failed: "},
        FailureCase{"something odd", "something odd"},
        // What the agent sent may not act on a terminal or forge a line.
        FailureCase{"SetAge failed:\x1b[2J\nforged: 1",
                    "'SetAge failed:'$'\\033''[2J'$'\\n''forged: 1' (Operation not permitted)"}),
    testing::NameBy<&FailureCase::reply>());

}  // namespace
}  // namespace orvane::client
