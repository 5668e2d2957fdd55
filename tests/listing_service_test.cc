// ListDir through the in-process server over loopback: the reply frame carries the
// listing unchanged, and a later request on the same connection starts afresh.
#include <gtest/gtest.h>

#include "tests/listing_test_util.h"
#include "tests/support/in_process_service.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

TEST(ListingServiceTest, RepliesCarryTheListingAndNothingStale) {
  TempDir root;
  // A private parent keeps the ".." record still while the test runs.
  const std::string dir = root / "listed";
  MakeDir(dir);
  const auto at = [&](const std::string& name) { return dir + "/" + name; };
  WriteFile(at("report.txt"), std::string(1234, 'r'));
  SetMtime(at("report.txt"), 1000000000);
  MakeLink("archive/report-2023.txt", at("report-latest"));
  SetMtime(at("report-latest"), 1073741824);
  for (int i = 0; i < 3000; ++i) WriteFile(at("bulk" + std::to_string(i)), "");

  std::string all;
  for (const auto& name : DirectoryOrder(dir)) {
    const bool directory = name == "." || name == "..";
    all += RecordOf(at(name), name, directory ? 48 : name == "report-latest" ? 1056 : 32,
                    name == "report-latest" ? "archive/report-2023.txt" : "");
  }

  InProcessService service;
  auto client = service.Connect();
  EXPECT_TRUE(SameBytes(client->Call(1, at("*")), all));
  EXPECT_EQ(client->Call(1, at("report-latest")),
            Record("report-latest", 1073741824, 23, 1056, "archive/report-2023.txt"));
  EXPECT_EQ(client->Call(1, at("nothing*")), "");
  EXPECT_EQ(client->Call(1, ""), "");
  EXPECT_EQ(client->Call(1, at("report.txt")), Record("report.txt", 1000000000, 1234, 32));
}

}  // namespace
}  // namespace orvane::testing
