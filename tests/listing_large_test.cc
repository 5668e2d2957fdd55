// Directories big enough that examination is shared with the pool: the records must
// still follow directory order exactly, alone and with several listings at once.
#include <gtest/gtest.h>

#include <thread>

#include "fsops/dir_search.h"
#include "fsops/helper_pool.h"
#include "tests/listing_test_util.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

// Files of varied sizes, every 20th entry a link (every 60th dangling), every 100th
// a directory: several reads' worth of entries, each read above the sharing size.
class LargeListingTest : public ::testing::Test {
 protected:
  static constexpr int kEntries = 12000;

  void SetUp() override {
    // A private parent keeps the ".." record still while the test runs.
    MakeDir(big_);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "e" + std::to_string(i);
      const std::string path = big_ + "/" + name;
      if (i % 100 == 0) {
        MakeDir(path);
      } else if (i % 20 == 0) {
        MakeLink(i % 60 == 0 ? "missing" : "e1", path);
      } else {
        WriteFile(path, std::string(static_cast<std::size_t>(i % 7), 'x'));
      }
    }
    for (const auto& name : DirectoryOrder(big_)) {
      const int i = name[0] == 'e' ? std::stoi(name.substr(1)) : 0;
      const bool dir = name[0] != 'e' || i % 100 == 0;
      const bool link = !dir && i % 20 == 0;
      expected_ += RecordOf(big_ + "/" + name, name, dir ? 48 : link ? 1056 : 32,
                            link ? (i % 60 == 0 ? "missing" : "e1") : "");
    }
  }

  TempDir dir_;
  const std::string big_ = dir_ / "big";
  std::string expected_;
  HelperPool pool_;
  const HandlerContext shared_{.pool = &pool_};
};

TEST_F(LargeListingTest, RecordsFollowDirectoryOrder) {
  EXPECT_TRUE(SameBytes(List(big_ + "/*", shared_), expected_));
  EXPECT_TRUE(SameBytes(List(big_ + "/*"), expected_));  // no pool: the caller alone
}

TEST_F(LargeListingTest, ReusedBuffersOfOneConnectionStayExact) {
  ListingScratch scratch;
  HandlerContext context = shared_;
  context.scratch = &scratch;
  TempDir elsewhere;  // beside, not inside, big's parent: its ".." must stay still
  const std::string small = elsewhere / "small";
  MakeDir(small);
  WriteFile(small + "/one", "1");
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(SameBytes(List(big_ + "/*", context), expected_)) << round;
    EXPECT_EQ(List(small + "/o*", context), RecordOf(small + "/one", "one", 32, "")) << round;
    scratch.Trim();
  }
}

TEST_F(LargeListingTest, ConcurrentListingsShareThePoolAndStayExact) {
  std::vector<std::string> replies(4);
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&] { reply = List(big_ + "/*", shared_); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& reply : replies) EXPECT_TRUE(SameBytes(reply, expected_));
}

}  // namespace
}  // namespace orvane::testing
