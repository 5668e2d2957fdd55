// The rule that tells the host's CPUs have time to spare, on readings /proc/stat could
// give, and how often it reads them.
#include "fsops/spare_cpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace orvane::testing {
namespace {

TEST(SpareCpuTest, IdleShares) {
  struct Case {
    const char* name;
    std::uint64_t total, idle;  // ticks between the readings
    bool spare;
  };
  const std::vector<Case> cases = {
      {"idle host", 20, 20, true},
      {"one listing on a cold disk, one CPU of two busy", 20, 10, true},
      {"exactly a quarter idle", 20, 5, true},
      {"less than a quarter idle", 20, 4, false},
      {"more listings than CPUs: a tenth idle", 20, 2, false},
      {"CPUs never idle", 20, 0, false},
      {"no tick between the readings", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTimes before{1000, 300};
    EXPECT_EQ(HadSpare(before, {before.total + c.total, before.idle + c.idle}), c.spare);
  }
}

TEST(SpareCpuTest, ReadAgainOncePerWindowAndYesWhereTheHostCannotBeRead) {
  auto now = std::make_shared<WaitSense::Clock::time_point>();
  auto host = std::make_shared<HostTimes>();
  auto readable = std::make_shared<bool>(true);
  auto reads = std::make_shared<int>(0);
  WaitSense sense;
  sense.clock = [now] { return *now; };
  sense.host = [host, readable, reads](HostTimes& out) {
    ++*reads;
    out = *host;
    return *readable;
  };
  SpareCpu spare(sense);
  EXPECT_EQ(*reads, 1);
  auto busy_for = [&](std::chrono::milliseconds span) {
    *now += span;
    host->total += 20;
  };
  busy_for(kSpareWindow / 2);
  EXPECT_TRUE(spare.Now()) << "within the first window: no span judged yet";
  EXPECT_EQ(*reads, 1);
  busy_for(kSpareWindow);
  EXPECT_FALSE(spare.Now());
  EXPECT_EQ(*reads, 2);
  host->idle += 20;
  host->total += 20;
  EXPECT_FALSE(spare.Now()) << "the same window: not read again";
  EXPECT_EQ(*reads, 2);
  *now += kSpareWindow;
  EXPECT_TRUE(spare.Now());
  busy_for(kSpareWindow);
  *readable = false;
  EXPECT_TRUE(spare.Now());
  busy_for(kSpareWindow);
  *readable = true;
  EXPECT_TRUE(spare.Now()) << "no earlier reading to judge against";
  busy_for(kSpareWindow);
  EXPECT_FALSE(spare.Now());
}

}  // namespace
}  // namespace orvane::testing
