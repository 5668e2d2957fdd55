// How a listing or a read-ahead tells that it waited on storage: the time its thread
// spent blocked, neither running nor queued to run (wall time minus on-CPU time minus
// run-queue time), with at least one sleep of its own in it. A block count would miss
// every file system that reads through no block device (network, FUSE, tmpfs); without
// the sleep, time a virtual machine's host took away from a running thread would look
// blocked too. And whether the host's CPUs have time to spare (SpareCpu): reading ahead
// examines each directory twice, which pays only in CPU time nobody else wants.
// The decisions are pure rules on readings; the clock and the probes are handed in
// (WaitSense), so tests can drive them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

// The share of the host's CPU time that must have been idle for it to count as spare,
// and how often that is read again (see bench/README.md for the measurements).
inline constexpr int kSpareShareDivisor = 4;
inline constexpr std::chrono::milliseconds kSpareWindow{100};

// Whether the host's CPUs were idle for at least a quarter of the time between two
// readings.
bool HadSpare(const HostTimes& before, const HostTimes& after);

// Whether the host's CPUs had time to spare in the last window. Where the CPUs are
// what the listings wait for (more listings than CPUs on a fast disk, or other work on
// the host) a read-ahead only adds to their work. Read again at most once a window, by
// whichever thread asks then; any thread may ask. Where the host's times cannot be
// read, the answer is yes.
class SpareCpu {
 public:
  // Takes the first reading.
  explicit SpareCpu(WaitSense sense);
  bool Now();

 private:
  const WaitSense sense_;
  std::atomic<bool> spare_{true};  // also read without the mutex
  std::mutex mutex_;               // guards all below
  WaitSense::Clock::time_point checked_;
  bool have_last_ = false;
  HostTimes last_{};
};

}  // namespace orvane
