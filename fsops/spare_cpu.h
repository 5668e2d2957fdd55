// Whether the host's CPUs have time to spare for reading ahead. A read-ahead examines
// each directory a second time, which pays only in CPU time nobody else wants: where
// the CPUs are what the listings wait for (more listings than CPUs on a fast disk, or
// other work on the host) it only adds to their work.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "fsops/wait_sense.h"

namespace orvane {

// The share of the host's CPU time that must have been idle for it to count as spare,
// and how often that is read again (see bench/README.md for the measurements).
inline constexpr int kSpareShareDivisor = 4;
inline constexpr std::chrono::milliseconds kSpareWindow{100};

// Whether the host's CPUs were idle for at least a quarter of the time between two
// readings.
bool HadSpare(const HostTimes& before, const HostTimes& after);

// Whether the host's CPUs had time to spare in the last window. Read again at most
// once a window, by whichever thread asks then; any thread may ask. Where the host's
// times cannot be read, the answer is yes.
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
