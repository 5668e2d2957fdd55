// The test body shared by the handler tables of remove_create_test.cc and
// links_times_test.cc (see HandlerTableTest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fs_entry_table.h"

namespace orvane {
namespace {

using testing::HandlerTableTest;

TEST_P(HandlerTableTest, RepliesAndLeavesTheTree) {
  const auto& c = GetParam();
  testing::Lay(c.before);
  EXPECT_EQ(testing::Run(c.handler, c.payload), c.reply);
  testing::ExpectEntries(c.after);
  EXPECT_EQ(testing::FindNamesStartingWith(".", testing::kTempMark), std::vector<std::string>());
}

}  // namespace
}  // namespace orvane
