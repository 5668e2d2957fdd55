#include "fsops/spare_cpu.h"

#include <cstdint>
#include <utility>

namespace orvane {

bool HadSpare(const HostTimes& before, const HostTimes& after) {
  const std::uint64_t total = after.total - before.total;
  const std::uint64_t idle = after.idle - before.idle;
  return total == 0 || idle * kSpareShareDivisor >= total;
}

SpareCpu::SpareCpu(WaitSense sense) : sense_(std::move(sense)) {
  checked_ = sense_.clock();
  have_last_ = sense_.host(last_);
}

bool SpareCpu::Now() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return spare_.load(std::memory_order_relaxed);
  const auto now = sense_.clock();
  if (now - checked_ < kSpareWindow) return spare_.load(std::memory_order_relaxed);
  checked_ = now;
  HostTimes times;
  const bool read = sense_.host(times);
  // With no earlier reading there is no span to judge, and the answer is yes.
  spare_ = !read || !have_last_ || HadSpare(last_, times);
  have_last_ = read;
  last_ = times;
  return spare_.load(std::memory_order_relaxed);
}

}  // namespace orvane
