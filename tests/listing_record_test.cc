// The one listing record of the wire: what the encoder writes the decoder reads back,
// field for field, and ListDir's outcome counts the records its reply holds.
#include "protocol/listing_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fsops/handlers.h"
#include "tests/support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(ListingRecord, DecodesWhatItEncodes) {
  // The space after \xff ends the hex escape, which would otherwise take the following 'b' as one
  // more digit. The bytes 0x80 and 0xff are not valid UTF-8, so names must travel as raw bytes.
  const std::string odd_name = "a\x80\xff b"s;
  const ListingFields written[] = {
      {"plain", 1700000000, 12, 32, ""},
      {odd_name, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), "/target with spaces"},
      {"", -1, 0, 0, ""},
  };
  ReplyBuffer reply;
  for (const ListingFields& record : written) AppendListingRecord(reply, record);
  std::vector<ListingFields> read;
  const ListingProblem problem = DecodeListingRecords(reply.view(), read);
  ASSERT_EQ(problem.kind, ListingProblem::Kind::kNone);
  // This must stop the test: the loop below runs to read.size() and indexes written with it, so an
  // extra decoded record would read past the array.
  ASSERT_EQ(read.size(), std::size(written));
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, written[i].name) << i;
    EXPECT_EQ(read[i].time, written[i].time) << i;
    EXPECT_EQ(read[i].size, written[i].size) << i;
    EXPECT_EQ(read[i].attr, written[i].attr) << i;
    EXPECT_EQ(read[i].target, written[i].target) << i;
  }
}

TEST(ListingRecord, SaysWhereAReplyIsNoListing) {
  struct Case {
    std::string reply;
    ListingProblem::Kind kind;
    // Compared with the record index for kNumber and with the count for the other kinds.
    std::size_t count_or_record;
  };
  // An octal escape ends after three digits, so "\0001" is a 0x00 followed by the character '1'.
  // The first row has one whole record of five fields, then the 4 unterminated bytes of "tail".
  // The second stops after 3 fields. In the third, 'x' stands in record 1, counted from zero. The
  // fourth shows that a leading '+' is no number.
  const Case cases[] = {
      {"n\0001\0002\0003\0\0tail"s, ListingProblem::Kind::kUnterminated, 4},
      {"n\0001\0002\0"s, ListingProblem::Kind::kFieldCount, 3},
      {"n\0001\0002\0003\0\0m\0x\0002\0003\0\0"s, ListingProblem::Kind::kNumber, 1},
      {"n\0+1\0002\0003\0\0"s, ListingProblem::Kind::kNumber, 0},
  };
  for (const Case& c : cases) {
    std::vector<ListingFields> read;
    const ListingProblem problem = DecodeListingRecords(c.reply, read);
    EXPECT_EQ(problem.kind, c.kind) << c.reply;
    const std::size_t got =
        problem.kind == ListingProblem::Kind::kNumber ? problem.record : problem.count;
    EXPECT_EQ(got, c.count_or_record) << c.reply;
  }
}

TEST(ListingRecord, ListDirCountsTheRecordsItWrote) {
  testing::TempDir dir;
  testing::WriteFile(dir / "one", "1");
  testing::WriteFile(dir / "two", "22");
  ReplyBuffer reply;
  const Outcome listed = ListDir({}, dir.path() + "/*", reply);
  EXPECT_EQ(listed.error, 0);
  std::vector<ListingFields> read;
  ASSERT_EQ(DecodeListingRecords(reply.view(), read).kind, ListingProblem::Kind::kNone);
  EXPECT_EQ(listed.records, read.size());
  // A lower bound, because "*" also matches "." and "..": the two files alone give 2, and the
  // directory's own entries come on top.
  EXPECT_GE(listed.records, 2u);
}

}  // namespace
}  // namespace orvane
