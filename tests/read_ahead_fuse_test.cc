// Listings and the read-ahead on a file system that waits before every metadata call (a
// FUSE view of a scratch tree, whose reads of a directory come back a few kilobytes at
// a time): replies are those of the read-ahead off; a large listing has many
// examinations in flight at once; a directory is read ahead to its end; and a
// directory that never answers beneath a walked tree holds up neither a connection's
// end, nor its slot, nor the release; a walk that never lists the mount reads nothing
// in it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/listing.h"
#include "protocol/attributes.h"
#include "tests/listing_test_util.h"
#include "tests/support/depth_first_walk.h"
#include "tests/support/in_process_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_sense_fakes.h"
#include "tests/support/waiting_mount.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kListDir = 1;


std::map<std::string, std::string> Walk(client::OrvaneClient& client, const std::string& root,
                                        const std::vector<std::string>& skip = {}) {
  return DepthFirstWalk(root, [&](const std::string& payload) { return client.Call(kListDir, payload); }, skip);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(auto condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WaitingFsTest, RepliesAreTheSameWithTheReadAheadOnAndOff) {
  if (const std::string why = WaitingFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir tmp;
  const std::string source = tmp / "source";
  MakeDir(source);
  for (int i = 0; i < 12; ++i) {
    const std::string dir = source + "/d" + std::to_string(i);
    MakeDir(dir);
    MakeDir(dir + "/inner");
    WriteFile(dir + "/inner/file", std::to_string(i));
    MakeLink("inner", dir + "/link");
  }
  MakeDir(tmp / "mnt");
  WaitingMount mount(source, tmp / "mnt", 200us);
  ASSERT_TRUE(mount.mounted());
  ProxySettings without;
  without.read_ahead = false;
  InProcessService on;  // the waiting is sensed as in production
  InProcessService off(std::move(without));
  const auto on_replies = Walk(*on.Connect(), tmp / "mnt");
  const auto off_replies = Walk(*off.Connect(), tmp / "mnt");
  EXPECT_EQ(on_replies.size(), 25u);
  ASSERT_EQ(on_replies.size(), off_replies.size());
  for (const auto& [dir, reply] : off_replies) EXPECT_TRUE(SameBytes(on_replies.at(dir), reply)) << dir;
}

// The last number of a file that notes one a line, or 0.
int LastNumber(const std::string& path) {
  std::istringstream lines(ReadAll(path));
  int last = 0;
  for (int n; lines >> n;) last = n;
  return last;
}

TEST(WaitingFsTest, ALargeListingThatWaitsHasManyExaminationsInFlightAtOnce) {
  if (const std::string why = WaitingFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir tmp;
  const std::string source = tmp / "source";
  MakeDir(source);
  for (int i = 0; i < 1500; ++i) WriteFile(source + "/f" + std::to_string(i), "");
  MakeDir(tmp / "mnt");
  const std::string peaks = tmp / "peaks.log";
  {
    WaitingMount mount(source, tmp / "mnt", 1000us, "", "", peaks);
    ASSERT_TRUE(mount.mounted());
    ProxyHandIns hand_ins;
    hand_ins.wait_sense = AlwaysWaiting();
    InProcessService service(std::move(hand_ins));
    auto client = service.Connect();
    EXPECT_TRUE(SameBytes(client->Call(kListDir, tmp / "mnt/*"), client->Call(kListDir, source + "/*")));
  }
  // No read comes back full here, and the listing shares its examinations anyway.
  EXPECT_GE(LastNumber(peaks), 4);
}

TEST(WaitingFsTest, ADirectoryIsReadAheadToItsEndPastItsShortReads) {
  if (const std::string why = WaitingFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir tmp;
  const std::string sub = tmp / "source/top/sub";
  MakeDir(tmp / "source");
  MakeDir(tmp / "source/top");
  MakeDir(sub);
  // Made first, so that on a file system that lists the newest first they come last.
  for (int i = 0; i < 10; ++i) MakeDir(sub + "/g" + std::to_string(i));
  for (int i = 0; i < 2000; ++i) WriteFile(sub + "/f" + std::to_string(i), "");
  MakeDir(tmp / "mnt");
  const std::string opened = tmp / "opened.log";
  WriteFile(opened, "");
  WaitingMount mount(tmp / "source", tmp / "mnt", 100us, "", opened);
  ASSERT_TRUE(mount.mounted());
  ProxyHandIns hand_ins;
  hand_ins.wait_sense = AlwaysWaiting();  // it reads ahead after every listing
  InProcessService service(std::move(hand_ins));
  auto client = service.Connect();
  ASSERT_EQ(Children(tmp / "mnt/top", client->Call(kListDir, tmp / "mnt/top/*")).size(), 1u);
  // The read-ahead of sub finds every subdirectory, and reads them ahead in turn.
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string log = ReadAll(opened);
        for (int i = 0; i < 10; ++i) {
          if (log.find("/top/sub/g" + std::to_string(i) + "\n") == std::string::npos) return false;
        }
        return true;
      },
      10s))
      << ReadAll(opened);
}

TEST(WaitingFsTest, ADirectoryThatNeverAnswersHoldsUpNoConnectionSlotAndNoRelease) {
  if (const std::string why = WaitingFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir tmp;
  const std::string source = tmp / "source";
  for (const char* dir : {"", "/x", "/x/y", "/stuck", "/stuck/inner"}) MakeDir(source + dir);
  const std::string tree = tmp / "tree";
  for (const char* dir : {"", "/a", "/a/b", "/m"}) MakeDir(tree + dir);
  const std::string opened = tmp / "opened.log";
  WriteFile(opened, "");
  WaitingMount mount(source, tree + "/m", 100us, "/stuck", opened);
  ASSERT_TRUE(mount.mounted());
  ProxySettings settings;
  settings.limits.max_connections = 2;
  ProxyHandIns hand_ins;
  hand_ins.wait_sense = AlwaysWaiting();  // it reads ahead after every listing
  auto service = std::make_unique<InProcessService>(std::move(settings), std::move(hand_ins));

  // A walk that never lists the mount opens nothing in it.
  EXPECT_EQ(Walk(*service->Connect(), tree, {tree + "/m"}).size(), 3u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadAll(opened), "");

  // Connections that list it set their read-ahead on the directory that never answers;
  // each ends, and more than the limit follow on the freed slots.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto client = service->Connect();
    EXPECT_EQ(Children(tree + "/m", client->Call(kListDir, tree + "/m/*")).size(), 2u);
    if (round == 0) {
      EXPECT_TRUE(WaitFor([&] { return ReadAll(opened).find("/stuck\n") != std::string::npos; }, 5s));
    }
    client.reset();
    EXPECT_TRUE(WaitFor([&] { return service->proxy().LiveConnections() == 0; }, 2s));
  }
  // A release that waited on the directory would never end; 3 s leaves room for a
  // sanitizer build.
  const auto start = std::chrono::steady_clock::now();
  service.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace orvane::testing
