// The rule that tells a listing waited on storage, on readings a probe could give:
// blocked time is wall time neither on the CPU nor queued for it; and the probes.
#include "fsops/wait_sense.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Three things must hold together for a wait: a sleep between the readings, at least 100us
// blocked, and at least a quarter of the wall time blocked.
TEST(WaitSenseTest, Readings) {
  struct Case {
    const char* name;
    nanoseconds wall, cpu, queued;
    std::uint64_t sleeps;
    bool waited;
  };
  // With 4ms of wall time and 3ms on the CPU, 1ms is blocked, exactly a quarter, so it counts;
  // 3100us on the CPU leaves 900us, which does not. The virtual machine case has 2ms unaccounted
  // for but no sleep.
  const std::vector<Case> cases = {
      {"warm cache: all of it on the CPU", 2ms, 1990us, 5us, 0, false},
      {"busy host: queued, not blocked", 20ms, 2ms, 18ms, 0, false},
      {"busy host, the readings a little apart", 20ms, 2100us, 17950us, 1, false},
      {"cold local disk: reads from the disk", 3ms, 1200us, 100us, 3, true},
      {"waiting file system: most of it blocked", 10ms, 400us, 50us, 20, true},
      {"one short wait in a long CPU-bound listing", 40ms, 39500us, 0us, 1, false},
      {"blocked, but less than the least that counts", 90us, 0us, 0us, 1, false},
      {"exactly the least that counts", 100us, 0us, 0us, 1, true},
      {"a quarter of the wall time blocked", 4ms, 3ms, 0us, 1, true},
      {"less than a quarter blocked", 4ms, 3100us, 0us, 1, false},
      {"time taken away by the host of a virtual machine: no sleep", 3ms, 1ms, 0us, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters start above zero to show that only the differences matter.
    const ThreadTimes before{5s, 1s, 40};
    const ThreadTimes after{before.cpu + c.cpu, before.queued + c.queued, before.sleeps + c.sleeps};
    EXPECT_EQ(Waited(c.wall, before, after), c.waited);
  }
}

TEST(WaitSenseTest, OnlyASlowListingIsWorthAReading) {
  // The bar rises with the second argument: 60us is enough at 0, but 500us is not at 100.
  EXPECT_FALSE(WorthAReading(40us, 0));
  EXPECT_TRUE(WorthAReading(60us, 0));
  EXPECT_FALSE(WorthAReading(500us, 100));
  EXPECT_TRUE(WorthAReading(600us, 100));
}

TEST(WaitSenseTest, TheHostsTimesCanBeReadAndMove) {
  HostTimes before, after;
  if (!ReadHostTimes(before)) GTEST_SKIP() << "/proc/stat cannot be read here";
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(ReadHostTimes(after));
  EXPECT_GT(after.total, before.total);
  EXPECT_GE(after.idle, before.idle);
  EXPECT_LE(after.idle - before.idle, after.total - before.total);
}

TEST(WaitSenseTest, TheProbeSeesASleepAsBlockedAndASpinAsNot) {
  auto probe = OpenSchedProbe();
  if (!probe) GTEST_SKIP() << "/proc/thread-self/schedstat cannot be read here";
  // The clock runs inside the two probe readings, so the cost of reading cannot lengthen the wall
  // time and pass for blocked time.
  auto blocked_during = [&](auto work) {
    ThreadTimes before, after;
    EXPECT_TRUE(probe->Read(before));
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(probe->Read(after));
    return Waited(wall, before, after);
  };
  EXPECT_TRUE(blocked_during([] { std::this_thread::sleep_for(5ms); }));
  // A spin that loses the CPU is queued rather than asleep, and queued time is subtracted as well.
  EXPECT_FALSE(blocked_during([] {
    const auto end = std::chrono::steady_clock::now() + 5ms;
    while (std::chrono::steady_clock::now() < end) {
    }
  }));
}

}  // namespace
}  // namespace orvane::testing
