// ListDir "DIR/*" served over loopback against two references measured in the same
// run, alternating: (a) the floor, a bare getdents64+fstatat+readlinkat loop that
// builds the same bytes; (b) GNU find printing the same five fields. Also the
// service's peak memory growth per listing against the reply size, and, where the
// page cache can be dropped, the same figures with a cold cache.
// QUICK=1: only 100,000 entries and fewer repetitions.
#include <fcntl.h>
#include <spawn.h>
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

#include "bench/support/listing_floor.h"
#include "bench/support/listing_tree.h"
#include "client/orvane_client.h"
#include "client/request.h"
#include "server/orvane_proxy.h"

extern char** environ;

namespace orvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
  const char* argv[] = {"find", dir.c_str(), "-maxdepth", "1", "-printf", "%f\\0%T@\\0%s\\0%m\\0%l\\0",
                        nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(null_fd);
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

void Measure(std::size_t entries, int repetitions, bool cold) {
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
  std::printf("   warm ratios: (c)/(a) = %.2f   (c)/(b) = %.2f\n", c / a, c / b);
  std::printf("   reply %.1f MB, service peak RSS growth %.1f MB = %.2f x reply\n", reply_size / 1e6,
              peak_growth_kb * 1024 / 1e6, peak_growth_kb * 1024.0 / static_cast<double>(reply_size));
  std::fflush(stdout);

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
  const char* quick_env = std::getenv("QUICK");
  const bool quick = quick_env != nullptr && std::strcmp(quick_env, "1") == 0;
  const bool cold = ::access("/proc/sys/vm/drop_caches", W_OK) == 0;
  std::printf("ListDir DIR/* over loopback vs floor and find%s%s\n", quick ? " (QUICK)" : "",
              cold ? ", cold cache included" : "");
  try {
    orvane::bench::Measure(100000, quick ? 3 : 7, cold);
    if (!quick) orvane::bench::Measure(1000000, 5, cold);
  } catch (const std::exception& failure) {
    std::printf("listing benchmark failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}
