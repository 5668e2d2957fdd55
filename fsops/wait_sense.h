// Readings of a thread's times and of the host's CPU times, and the rule that tells a
// listing or a read-ahead waited on storage: its thread spent time blocked, neither
// running nor queued to run (wall minus on-CPU minus run-queue time), with at least one
// sleep of its own in it. A block count would miss every file system that reads through
// no block device (network, FUSE, tmpfs); without the sleep, time a virtual machine's
// host took away from a running thread would look blocked too. The clock and the
// probes are handed in (WaitSense), so tests can drive the rules built on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane {

// A thread's totals since it started.
struct ThreadTimes {
  std::chrono::nanoseconds cpu{0};     // on the CPU
  std::chrono::nanoseconds queued{0};  // runnable, waiting for a CPU
  std::uint64_t sleeps = 0;            // times it gave up the CPU to wait
};

// Reads the totals of the thread that made it; used by that thread only.
class WaitProbe {
 public:
  virtual ~WaitProbe() = default;
  virtual bool Read(ThreadTimes& out) = 0;
};

// The probe of /proc/thread-self/schedstat for the calling thread; null where it
// cannot be opened.
std::unique_ptr<WaitProbe> OpenSchedProbe();

// The host's CPU time so far, all CPUs together, in clock ticks.
struct HostTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle, or idle with I/O pending
};

// Reads the totals from /proc/stat; false where it cannot.
bool ReadHostTimes(HostTimes& out);

struct WaitSense {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  std::function<std::unique_ptr<WaitProbe>()> probe = OpenSchedProbe;
  std::function<bool(HostTimes&)> host = ReadHostTimes;
};

// The least blocked time, and the least share of the wall time, that count as
// waiting on storage (see bench/README.md for the measurements behind them).
inline constexpr std::chrono::microseconds kBlockedLeast{100};
inline constexpr int kBlockedShareDivisor = 4;

// Whether a thread that spent `wall` on listings or warms between the readings
// `before` and `after` was blocked long enough to have waited on storage. Time the
// thread spent outside that work only adds to its CPU and queue totals, so the
// blocked time it yields is a lower bound and never an overestimate.
bool Waited(std::chrono::nanoseconds wall, const ThreadTimes& before, const ThreadTimes& after);

// Whether a listing of `entries` entries that took `wall` is slow enough to be worth
// a reading: a cached one is always quicker, so a quick one costs no system call.
bool WorthAReading(std::chrono::nanoseconds wall, std::size_t entries);

}  // namespace orvane
