// ListDir "DIR/*" served over loopback against two references measured in the same
// run, alternating: (a) the floor, a bare getdents64+fstatat+readlinkat loop that
// builds the same bytes; (b) GNU find printing the same five fields. Also the
// service's peak memory growth per listing against the reply size, and, where the
// page cache can be dropped, the same figures with a cold cache. Then the service
// and the floor again, in alternating rounds, each beside two busy-loop processes
// that the bench starts before the rounds and kills after them: on a busy host the
// service must not fall behind the floor by waiting for work it could do itself.
// QUICK=1: only 100,000 entries and fewer repetitions. ENTRIES=N: only a directory
// of N entries (with QUICK=1, its fewer repetitions). COLD=0: no cold-cache figures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "bench/support/bench_figures.h"
#include "bench/support/cpu_hogs.h"
#include "bench/support/listing_floor.h"
#include "bench/support/listing_tree.h"
#include "client/orvane_client.h"
#include "client/request.h"
#include "server/orvane_proxy.h"

extern char** environ;

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalFloor = 0.6;   // at 1,000,000 entries, warm
constexpr double kGoalFind = 0.5;    // at 1,000,000 entries, warm
constexpr double kGoalLoaded = 1.1;  // beside the busy loops
constexpr std::size_t kHogs = 2;
// Ends a busy loop that outlives its rounds even if this process could not kill it.
constexpr auto kHogLimit = std::chrono::seconds(600);

double Seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time (user + system) of this whole process so far, in seconds: client,
// in-process server and its pool, or the floor.
double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

// Resets VmHWM to the current resident size, so the next peak belongs to what follows.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

bool DropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3";
  drop.flush();
  return static_cast<bool>(drop);
}

void RunFind(const std::string& dir) {
  const orvane::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 1);
  const char* argv[] = {"find", dir.c_str(), "-maxdepth", "1", "-printf", "%f\\0%T@\\0%s\\0%m\\0%l\\0",
                        nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Sends one ListDir and reads the whole reply frame, keeping only its length so the
// client adds no memory of its own to the measurement.
std::size_t ListOverLoopback(client::OrvaneClient& client, const std::string& payload) {
  client.SendBytes(client::EncodeRequest(1, payload));
  unsigned char head[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::read(client.fd(), head + got, 4 - got);
    if (n <= 0) throw std::runtime_error("reply ended early");
    got += static_cast<std::size_t>(n);
  }
  const std::size_t length =
      head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::size_t>(head[3]) << 24;
  static std::vector<unsigned char> area(1 << 20);
  for (std::size_t left = length; left > 0;) {
    const ssize_t n = ::read(client.fd(), area.data(), std::min(left, area.size()));
    if (n <= 0) throw std::runtime_error("reply ended early");
    left -= static_cast<std::size_t>(n);
  }
  return length;
}

// The service and the floor in alternating rounds while kHogs busy loops compete
// for the cores, with the process CPU time each side took.
void MeasureLoaded(const std::string& dir, client::OrvaneClient& client, const std::string& payload,
                   std::size_t rounds) {
  std::printf("   loaded: %zu busy loops beside both sides, %zu pairs (load before %s)\n", kHogs,
              rounds, LoadAverage().c_str());
  std::fflush(stdout);
  Comparison wall{"   loaded listing", "ms", {}, {}, kGoalLoaded, false};
  Comparison cpu{"   loaded listing process CPU", "ms", {}, {}, 0, false};
  {
    const CpuHogs hogs(kHogs, kHogLimit);
    if (hogs.running() != kHogs) std::printf("   only %zu busy loops started\n", hogs.running());
    auto timed = [](const std::function<void()>& run, std::vector<double>& cpu_rounds) {
      const double cpu_before = ProcessCpuSeconds();
      const double seconds = Seconds(run);
      cpu_rounds.push_back((ProcessCpuSeconds() - cpu_before) * 1000);
      return seconds * 1000;
    };
    Alternate(
        rounds, [&] { return timed([&] { ListOverLoopback(client, payload); }, cpu.service); },
        [&] {
          return timed(
              [&] {
                std::string out;
                FloorListing(dir, out);
              },
              cpu.floor);
        },
        wall);
  }
  Report(wall);
  Report(cpu);
  std::printf("   load after the loaded rounds: %s\n", LoadAverage().c_str());
}

void Measure(std::size_t entries, int repetitions, bool cold, std::size_t loaded_rounds) {
  std::printf("-- %zu entries: creating...\n", entries);
  std::fflush(stdout);
  double made = 0;
  std::unique_ptr<ListingTree> tree;
  made = Seconds([&] { tree = std::make_unique<ListingTree>("/tmp", entries); });
  std::printf("   created in %.1f s\n", made);

  TOrvaneProxy proxy(0);
  client::ClientOptions options;
  options.port = proxy.Port();
  options.read_timeout = std::chrono::seconds(120);
  client::OrvaneClient client(options);
  const std::string payload = tree->path() + "/*";

  std::string floor_bytes;
  FloorListing(tree->path(), floor_bytes);  // warms the cache
  // On an unchanged directory both read the same order, so the bytes must agree.
  {
    const std::string served = client.Call(1, payload);
    std::printf("   service reply %s the floor's bytes (%zu bytes)\n",
                served == floor_bytes ? "equals" : "DIFFERS FROM", served.size());
  }
  const std::size_t reply_size = floor_bytes.size();
  std::string().swap(floor_bytes);

  std::vector<double> floor_s, find_s, service_s;
  long peak_growth_kb = 0;
  for (int r = 0; r < repetitions; ++r) {
    floor_s.push_back(Seconds([&] {
      std::string out;
      FloorListing(tree->path(), out);
    }));
    find_s.push_back(Seconds([&] { RunFind(tree->path()); }));
    const bool peak_ok = ResetPeak();
    const long before = StatusKb("VmRSS:");
    service_s.push_back(Seconds([&] { ListOverLoopback(client, payload); }));
    if (peak_ok) peak_growth_kb = std::max(peak_growth_kb, StatusKb("VmHWM:") - before);
  }
  const double a = Median(floor_s), b = Median(find_s), c = Median(service_s);
  std::printf("   warm, median of %d: (a) floor %.3f s  (b) find %.3f s  (c) service %.3f s\n",
              repetitions, a, b, c);
  std::printf("   warm ratios: (c)/(a) = %.2f   (c)/(b) = %.2f", c / a, c / b);
  if (entries >= 1000000) {
    std::printf("   (goals <= %.2f %s, <= %.2f %s)", kGoalFloor, c / a <= kGoalFloor ? "ok" : "MISSED",
                kGoalFind, c / b <= kGoalFind ? "ok" : "MISSED");
  }
  std::printf("\n");
  std::printf("   reply %.1f MB, service peak RSS growth %.1f MB = %.2f x reply\n", reply_size / 1e6,
              peak_growth_kb * 1024 / 1e6, peak_growth_kb * 1024.0 / static_cast<double>(reply_size));
  std::fflush(stdout);

  MeasureLoaded(tree->path(), client, payload, loaded_rounds);
  if (!cold) return;
  std::vector<double> cold_a, cold_inode, cold_b, cold_c;
  for (int r = 0; r < std::max(1, repetitions / 2); ++r) {
    std::string out;
    if (!DropCaches()) return;
    cold_a.push_back(Seconds([&] { FloorListing(tree->path(), out); }));
    DropCaches();
    cold_inode.push_back(Seconds([&] { FloorListingInodeOrder(tree->path(), out); }));
    DropCaches();
    cold_b.push_back(Seconds([&] { RunFind(tree->path()); }));
    DropCaches();
    cold_c.push_back(Seconds([&] { ListOverLoopback(client, payload); }));
  }
  const double ca = Median(cold_a), ci = Median(cold_inode), cb = Median(cold_b), cc = Median(cold_c);
  std::printf("   cold, median of %zu: (a) floor %.3f s  (a') floor in inode order %.3f s  (b) find %.3f s"
              "  (c) service %.3f s\n",
              cold_a.size(), ca, ci, cb, cc);
  std::printf("   cold ratios: (c)/(a) = %.2f   (c)/(b) = %.2f   (a')/(a) = %.2f\n", cc / ca, cc / cb,
              ci / ca);
  std::fflush(stdout);
}

}  // namespace
}  // namespace orvane::bench

int main() {
  const bool quick = orvane::bench::QuickRun();
  const char* entries_env = std::getenv("ENTRIES");
  const std::size_t only = entries_env != nullptr ? std::strtoul(entries_env, nullptr, 10) : 0;
  const char* cold_env = std::getenv("COLD");
  const bool cold = ::access("/proc/sys/vm/drop_caches", W_OK) == 0 &&
                    (cold_env == nullptr || std::strcmp(cold_env, "0") != 0);
  std::printf("ListDir DIR/* over loopback vs floor and find%s%s (load %s)\n", quick ? " (QUICK)" : "",
              cold ? ", cold cache included" : "", orvane::bench::LoadAverage().c_str());
  try {
    if (only > 0) {
      orvane::bench::Measure(only, quick ? 3 : 5, cold, quick ? 5 : 7);
    } else {
      orvane::bench::Measure(100000, quick ? 3 : 7, cold, quick ? 5 : 7);
      if (!quick) orvane::bench::Measure(1000000, 5, cold, 5);
    }
  } catch (const std::exception& failure) {
    std::printf("listing benchmark failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
