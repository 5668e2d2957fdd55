#include "fsops/wait_sense.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <string_view>

#include "base/unique_fd.h"

namespace orvane {

namespace {

// A cached listing costs a few microseconds per entry; one read from storage costs
// more than this margin.
constexpr std::chrono::microseconds kQuickBase{50};
constexpr std::chrono::microseconds kQuickPerEntry{5};

// Reads the number after any blanks at `at` and moves past it; false where none is.
bool NextNumber(const char*& at, const char* end, std::uint64_t& out) {
  while (at < end && *at == ' ') ++at;
  const auto read = std::from_chars(at, end, out);
  if (read.ec != std::errc()) return false;
  at = read.ptr;
  return true;
}

class SchedProbe final : public WaitProbe {
 public:
  explicit SchedProbe(UniqueFd fd) : fd_(std::move(fd)) {}

  // The file holds "<on-CPU ns> <run-queue ns> <time slices>\n". Its on-CPU time of a
  // running thread moves only at the scheduler's tick, so that comes from the thread's
  // CPU clock, which is exact.
  bool Read(ThreadTimes& out) override {
    timespec cpu_clock;
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_clock) != 0) return false;
    rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
    char text[96];
    const ssize_t n = ::pread(fd_.get(), text, sizeof text, 0);
    if (n <= 0) return false;
    const char* end = text + n;
    long long ticked = 0, queued = 0;
    auto at = std::from_chars(text, end, ticked);
    if (at.ec != std::errc() || at.ptr == end) return false;
    at = std::from_chars(at.ptr + 1, end, queued);
    if (at.ec != std::errc()) return false;
    out.cpu = std::chrono::seconds(cpu_clock.tv_sec) + std::chrono::nanoseconds(cpu_clock.tv_nsec);
    out.queued = std::chrono::nanoseconds(queued);
    out.sleeps = static_cast<std::uint64_t>(usage.ru_nvcsw);
    return true;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<WaitProbe> OpenSchedProbe() {
  UniqueFd fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  return std::make_unique<SchedProbe>(std::move(fd));
}

bool ReadHostTimes(HostTimes& out) {
  const UniqueFd fd(::open("/proc/stat", O_RDONLY | O_CLOEXEC));
  char text[256];
  const ssize_t n = fd ? ::read(fd.get(), text, sizeof text) : -1;
  // "cpu  user nice system idle iowait irq softirq steal ...", in clock ticks. Time
  // the host of a virtual machine took away (steal) was never this host's to spend.
  if (n < 4 || std::string_view(text, 4) != "cpu ") return false;
  const char* at = text + 4;
  const char* end = text + n;
  std::uint64_t ticks[7];
  for (std::uint64_t& value : ticks) {
    if (!NextNumber(at, end, value)) return false;
  }
  out.idle = ticks[3] + ticks[4];
  out.total = 0;
  for (const std::uint64_t value : ticks) out.total += value;
  return true;
}

bool Waited(std::chrono::nanoseconds wall, const ThreadTimes& before, const ThreadTimes& after) {
  const auto blocked = wall - (after.cpu - before.cpu) - (after.queued - before.queued);
  return after.sleeps > before.sleeps && blocked >= kBlockedLeast && blocked * kBlockedShareDivisor >= wall;
}

bool WorthAReading(std::chrono::nanoseconds wall, std::size_t entries) {
  return wall > kQuickBase + kQuickPerEntry * static_cast<std::int64_t>(entries);
}

}  // namespace orvane
