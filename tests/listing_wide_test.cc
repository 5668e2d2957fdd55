// A listing run wide (its examinations shared with every free helper, as a listing
// that waits on storage is) answers exactly what a listing on its caller
// alone answers, confined or not, and holds no descriptor once it has answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fsops/dir_search.h"
#include "fsops/helper_pool.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "tests/listing_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_sense_fakes.h"

namespace orvane::testing {
namespace {

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(WideListingTest, RepliesAreThoseOfTheCallerAloneAndNoDescriptorStays) {
  TempDir tmp;
  const std::string big = tmp / "tree/big";
  MakeDir(tmp / "tree");
  MakeDir(big);
  MakeDir(tmp / "outside");
  // Several reads' worth: files, links to a file, to a directory, out of the tree,
  // dangling, directories, and names holding '\'.
  for (int i = 0; i < 3000; ++i) {
    const std::string path = big + "/e" + std::to_string(i) + (i % 97 == 0 ? "\\tail" : "");
    if (i % 50 == 0) {
      MakeDir(path);
    } else if (i % 20 == 0) {
      MakeLink(i % 60 == 0 ? "missing" : i % 40 == 0 ? "e50" : (tmp / "outside").c_str(), path);
    } else {
      WriteFile(path, std::string(static_cast<std::size_t>(i % 7), 'x'));
    }
  }
  for (const bool confined : {false, true}) {
    SCOPED_TRACE(confined ? "confined" : "unconfined");
    const Roots roots = confined ? Roots::Parse(tmp / "tree") : Roots();
    HandlerContext alone;
    alone.roots = &roots;
    const std::string expected = List(big + "/*", alone);
    HelperPool pool;
    ReadAhead watched(pool, false, AlwaysWaiting());  // every large listing runs wide
    ReadAheadQueue queue(&watched);
    ListingScratch scratch;
    HandlerContext wide;
    wide.roots = &roots;
    wide.pool = &pool;
    wide.scratch = &scratch;
    wide.read_ahead = &queue;
    const std::size_t descriptors = OpenDescriptors();
    for (const char* payload : {"/*", "/e1*", "/e2?9*"}) {
      SCOPED_TRACE(payload);
      EXPECT_TRUE(SameBytes(List(big + payload, wide), List(big + payload, alone)));
      EXPECT_EQ(OpenDescriptors(), descriptors);
    }
    EXPECT_GT(expected.size(), 3000u * 10);
  }
}

// Tasks that each wait until `width` of them run at once: they finish only when that
// many threads share the run. The wait is bounded, so a run too narrow fails the
// test instead of hanging it.
struct Rendezvous {
  explicit Rendezvous(int width) : width(width) {}
  bool Meet() {
    std::unique_lock lock(mutex);
    if (++arrived >= width) changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= width; });
  }
  const int width;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
};

TEST(WideListingTest, AWideRunIsSharedByManyThreadsAndANarrowOneByOnePerFurtherCore) {
  HelperPool pool;
  Rendezvous four(4);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<int> runs(4, 0);
  pool.Share(4, [&](std::size_t i) {
    {
      std::lock_guard lock(mutex);
      ++runs[i];
      threads.insert(std::this_thread::get_id());
    }
    EXPECT_TRUE(four.Meet());
  }, true);
  EXPECT_EQ(runs, std::vector<int>(4, 1));
  EXPECT_EQ(threads.size(), 4u);

  // A narrow run is the CPU's work: one helper per further core at most.
  threads.clear();
  pool.Share(256, [&](std::size_t) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  });
  EXPECT_LE(threads.size(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace orvane::testing
