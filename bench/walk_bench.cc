// Whole-tree walks as a backup server makes them: one ListDir "DIR/*" per directory,
// depth first, over 1 connection and over 4 sharing one stack of directories. The
// release binary (a child process on port 4532) is timed against the listing floor
// (a child process answering the same requests with open + getdents64 + fstatat +
// readlinkat, one thread per connection) and against GNU find printing the same five
// fields, in alternating rounds, on a generated tree and on /usr (only read). The
// replies of service and floor must be the same bytes for every directory. A last
// figure is the request rate of ListDir on a directory of 10 entries. Last, per tree,
// the service confined with ORVANE_ROOTS to the walked tree's root against the
// service unconfined, over 1 connection, in alternating rounds (the binary is
// restarted for every walk, since both sides need port 4532).
// COLD=1 (root only) adds cold-cache figures: per tree, the caches are dropped before
// every timed walk of the service (1 and 4 connections), of the same binary with
// ORVANE_READ_AHEAD=off on port 4533 (1 and 4), the floor (1, 4 and 8) and find, which
// take turns in rotating order; then one directory of 100,000 entries
// listed cold by the service and by the floor over one connection, beside the same
// directory's entries examined alone (the least any listing of it takes here), and
// the service's peak memory during the cold walks against the warm ones. Per tree it
// also prints the host's CPU time for the cold walks and what that CPU leaves one
// connection on this host (ReportColdBound): where a cold walk is CPU-bound, no number
// of I/O threads brings one connection below it.
// COLD=1 also walks a file system that waits 300 us before every metadata call (the
// FUSE view bench/waiting_fs of /usr/share/doc, as a network file system or a cloud
// volume answers): the service over 1 and 4 connections against the floor over 1, 4,
// 8 and 16 and find, the caches dropped before every walk; then 100,000 entries listed
// cold through it against the same entries examined by 16 threads alone. Where FUSE
// cannot be used it says why and skips them.
// QUICK=1: 3 rounds per tree and shorter small-listing rounds. COLD=1 WAITING_ONLY=1:
// only the waiting file system; COLD=1 LOCAL_ONLY=1: only the generated tree, warm and
// cold. Both end with the small listing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.h"
#include "bench/support/bench_figures.h"
#include "bench/support/cold_cache.h"
#include "bench/support/floor_server.h"
#include "bench/support/lean_peer.h"
#include "bench/support/listing_floor_server.h"
#include "bench/support/listing_tree.h"
#include "bench/support/port_lock.h"
#include "bench/support/server_child.h"
#include "bench/support/service_binary.h"
#include "bench/support/tree_walk.h"
#include "bench/support/walk_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waiting_mount.h"

extern char** environ;

namespace {

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;
using ReplyHashes = std::unordered_map<std::string, std::uint64_t>;

constexpr std::uint64_t kTreeSeed = 4532;
constexpr std::size_t kTreeDirectories = 20'000;
constexpr std::size_t kWalkConnections = 4;
// The parallel limit of the disk: more connections gain nothing more on a small host.
constexpr std::size_t kWideConnections = 8;
constexpr std::size_t kColdListingEntries = 100'000;
constexpr auto kFindLimit = std::chrono::seconds(300);
constexpr auto kPortLockWait = std::chrono::seconds(900);
constexpr std::size_t kSmallEntries = 10;
constexpr std::size_t kMaxSmallRequests = 10'000'000;
constexpr double kGoalWalk = 1.0;
constexpr double kGoalWalkShared = 0.55;
constexpr double kGoalSmall = 0.9;
constexpr double kGoalRoots = 1.1;
// On a local disk a cold walk is CPU-bound on a small host: the read-ahead must cost
// nothing there, against the same binary with ORVANE_READ_AHEAD=off (on its own port).
constexpr double kGoalColdOff = 1.03;
constexpr std::uint16_t kReadAheadOffPort = 4533;
constexpr double kGoalColdPeakMib = 16;   // peak RSS, cold walks over warm walks
// Through the file system that waits before every metadata call.
constexpr auto kWaitingDelay = std::chrono::microseconds(300);
constexpr const char* kWaitingSource = "/usr/share/doc";
constexpr std::size_t kManyConnections = 16;
constexpr unsigned kWaitingExaminers = 16;
constexpr double kGoalWaitingOne = 1.25;      // 1 conn against the floor over 8
constexpr double kGoalWaitingShared = 1.1;    // 4 conns against the floor over 8
constexpr double kGoalWaitingListing = 1.2;   // 100,000 entries against 16 threads alone

struct Ports {
  std::uint16_t service = 0;
  std::uint16_t floor = 0;
  pid_t service_pid = -1;
  pid_t floor_pid = -1;
  std::uint16_t service_off = 0;  // ORVANE_READ_AHEAD=off, for the cold walks
  pid_t service_off_pid = -1;
};

// CPU time (user + system) a process has used so far, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string skip;
  // After the name: state and ten more fields, then utime and stime (fields 14, 15).
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Printable form of reply bytes for a diagnosis: 0x00 shows as '|'.
std::string Shown(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == 0) {
      out += '|';
    } else if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string_view> Records(std::string_view reply) {
  std::vector<std::string_view> records;
  while (!reply.empty()) {
    std::size_t end = 0;
    for (int field = 0; field < 5 && end != std::string_view::npos; ++field) {
      end = reply.find('\0', end);
      if (end != std::string_view::npos) ++end;
    }
    if (end == std::string_view::npos) end = reply.size();
    records.push_back(reply.substr(0, end));
    reply.remove_prefix(end);
  }
  return records;
}

// Lists dir once on each side and prints the first record in which they differ.
void ShowDifference(const Ports& ports, const std::string& dir) {
  UniqueFd service(ConnectLoopback(ports.service));
  UniqueFd floor(ConnectLoopback(ports.floor));
  Lister from_service(service.get());
  Lister from_floor(floor.get());
  if (!service.valid() || !floor.valid() || !from_service.List(dir) || !from_floor.List(dir)) return;
  const auto a = Records(from_service.reply());
  const auto b = Records(from_floor.reply());
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string_view x = i < a.size() ? a[i] : "(none)";
    const std::string_view y = i < b.size() ? b[i] : "(none)";
    if (x == y) continue;
    std::printf("     record %zu: service %s\n                floor   %s\n", i, Shown(x).c_str(),
                Shown(y).c_str());
    return;
  }
}

bool SameReplies(const ReplyHashes& service, const ReplyHashes& floor, const Ports& ports) {
  std::vector<std::string> differing;
  for (const auto& [dir, hash] : service) {
    const auto other = floor.find(dir);
    if (other == floor.end() || other->second != hash) differing.push_back(dir);
  }
  for (const auto& [dir, hash] : floor) {
    if (service.find(dir) == service.end()) differing.push_back(dir);
  }
  if (differing.empty()) {
    std::printf("   service and floor replies: identical in all %zu directories\n", service.size());
    return true;
  }
  std::sort(differing.begin(), differing.end());
  std::printf("   service and floor replies: DIFFER in %zu of %zu directories\n", differing.size(),
              service.size());
  for (std::size_t i = 0; i < differing.size() && i < 3; ++i) {
    std::printf("     %s\n", Shown(differing[i]).c_str());
    ShowDifference(ports, differing[i]);
  }
  return false;
}

// Runs find with the listing's five fields, output to /dev/null; milliseconds, or a
// negative value when it fails or overruns (it is then killed by its PID).
double RunFind(const std::string& root) {
  const orvane::UniqueFd null_fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), 1);
  const char* argv[] = {"find", root.c_str(), "-printf", "%f\\0%T@\\0%s\\0%m\\0%l\\0", nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  const bool spawned =
      posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return -1;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() - start > kFindLimit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The service's peak resident size during the timed walks of one tree, warm and cold.
struct TreePeaks {
  long warm_kib = -1;
  long cold_kib = -1;
};

// Where the cold walk is CPU-bound (a small host), what the host's CPU leaves one
// connection: the walk over the connection costs the host CPU of the service's warm
// walk (server and client), the loading of the caches by I/O threads costs CPU too,
// and the host has HostCpus() to run both on. Two estimates of the loading: what a
// cold walk of the floor adds to its warm walk (the reads alone: the least any
// read-ahead pays), and the floor's whole cold walk (a read-ahead that loads by the
// same system calls as a listing, whose warm part the connection then pays again).
// Neither depends on the number of I/O threads. Both assume every CPU busy for the
// whole walk; the last line divides the second by the share of the CPUs that the
// floor's eight independent connections keep busy in their own cold walks.
void ReportColdBound(const std::string& name, double warm_service_host_ms, double warm_floor_cpu_ms,
                     double cold_floor_cpu_ms, double floor8_ms, double floor8_host_ms) {
  const unsigned cpus = std::max(1u, HostCpus());
  auto line = [&](const char* loading, double loading_ms, double use) {
    const double bound_ms = (warm_service_host_ms + loading_ms) / cpus / use;
    std::printf("%s, 1 conn, the host's CPU allows %.0f ms = %.2f x floor 8 conns: warm "
                "service walk %.0f ms + %s %.0f ms of CPU, over %u CPUs",
                name.c_str(), bound_ms, floor8_ms > 0 ? bound_ms / floor8_ms : 0.0,
                warm_service_host_ms, loading, loading_ms, cpus);
    if (use < 1.0) std::printf(", %.0f %% busy, as the floor's 8 conns keep them", use * 100);
    std::printf("\n");
  };
  line("reads alone (floor server cold - warm)", cold_floor_cpu_ms - warm_floor_cpu_ms, 1.0);
  line("loading by listing calls (floor server cold)", cold_floor_cpu_ms, 1.0);
  if (floor8_ms > 0 && floor8_host_ms > 0 && floor8_host_ms < cpus * floor8_ms) {
    line("loading by listing calls (floor server cold)", cold_floor_cpu_ms, floor8_host_ms / (cpus * floor8_ms));
  }
}

// Medians of the warm walks over one connection: the host's CPU time for the
// service's, and the floor server's own CPU time.
struct WarmCpu {
  double service_host_ms = 0;
  double floor_cpu_ms = 0;
};

// One side's rounds: per walk, its wall time, the server process's CPU time and the
// CPU time of the whole host (server and client), all in milliseconds.
struct Series {
  std::vector<double> ms, cpu, host;
};

// Walks root once and adds the walk's figures to into.
WalkResult TimedWalk(const std::string& root, std::uint16_t port, pid_t server, std::size_t connections,
                     Series& into) {
  const double cpu_before = CpuMs(server);
  const double host_before = HostBusyMs();
  const WalkResult r = Walk(root, {.port = port, .connections = connections});
  into.host.push_back(HostBusyMs() - host_before);
  into.cpu.push_back(CpuMs(server) - cpu_before);
  into.ms.push_back(r.seconds * 1000);
  return r;
}

struct ColdRounds {
  Series service1, service4, off1, off4, floor1, floor4, floor8;
  std::vector<double> find;
};

// Cold walks of one tree: the caches are dropped before every timed walk, and the
// sides take turns in an order that starts one later each round.
bool MeasureColdTree(const std::string& label, const std::string& root, const Ports& ports,
                     std::size_t rounds, std::uint64_t service_digest, std::uint64_t floor_digest,
                     const WarmCpu& warm, TreePeaks& peaks) {
  std::printf("-- %s, cold: caches dropped before every walk (load %s)\n", label.c_str(),
              LoadAverage().c_str());
  std::fflush(stdout);
  bool ok = true;
  ColdRounds t;
  auto walk = [&](std::uint16_t port, pid_t server, std::size_t connections, std::uint64_t digest,
                  Series& into, const char* who) {
    if (!DropCaches()) ok = false;
    const WalkResult r = TimedWalk(root, port, server, connections, into);
    if (!r.ok || r.digest != digest) {
      std::printf("   %s cold walk over %zu connections: %s\n", who, connections,
                  r.ok ? "replies changed since the check walk" : r.failure.c_str());
      ok = false;
    }
  };
  const std::vector<std::function<void()>> sides = {
      [&] { walk(ports.service, ports.service_pid, 1, service_digest, t.service1, "service"); },
      [&] { walk(ports.service_off, ports.service_off_pid, 1, service_digest, t.off1, "read-ahead off"); },
      [&] { walk(ports.floor, ports.floor_pid, 1, floor_digest, t.floor1, "floor"); },
      [&] { walk(ports.service, ports.service_pid, kWalkConnections, service_digest, t.service4, "service"); },
      [&] {
        walk(ports.service_off, ports.service_off_pid, kWalkConnections, service_digest, t.off4, "read-ahead off");
      },
      [&] { walk(ports.floor, ports.floor_pid, kWalkConnections, floor_digest, t.floor4, "floor"); },
      [&] { walk(ports.floor, ports.floor_pid, kWideConnections, floor_digest, t.floor8, "floor"); },
      [&] {
        if (!DropCaches()) ok = false;
        const double ms = RunFind(root);
        if (ms < 0) std::printf("   find failed or overran\n");
        t.find.push_back(std::max(ms, 0.0));
      },
  };
  const bool peak_reset = ResetPeakRss(ports.service_pid);
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) sides[(round + i) % sides.size()]();
  }
  if (peak_reset) peaks.cold_kib = ReadStatus(ports.service_pid).peak_kib;
  if (!ok) std::printf("   a cold walk failed, or the caches could not be dropped\n");

  const std::string name = label + " cold";
  const Comparison off1{name + ", 1 conn / read-ahead off", "ms", t.service1.ms, t.off1.ms, kGoalColdOff, false,
                        "off"};
  const Comparison off4{name + ", 4 conns / read-ahead off", "ms", t.service4.ms, t.off4.ms, kGoalColdOff, false,
                        "off"};
  const Comparison wide{name + ", 1 conn / floor 8 conns", "ms", t.service1.ms, t.floor8.ms, 0, false, "floor8"};
  const Comparison find{name + ", 1 conn / find", "ms", t.service1.ms, t.find, 0, false, "find"};
  const Comparison shared{name + ", 4 conns / floor 4 conns", "ms", t.service4.ms, t.floor4.ms, 0, false,
                          "floor4"};
  const Comparison one{name + ", 1 conn / floor 1 conn", "ms", t.service1.ms, t.floor1.ms, 0, false};
  const Comparison floors{name + ", floor 8 conns / find", "ms", t.floor8.ms, t.find, 0, false, "find"};
  const Comparison cpu{name + " server CPU, 1 / 4 conns", "ms", t.service1.cpu, t.service4.cpu, 0, false,
                       "4 conns"};
  const Comparison host{name + " host CPU, 1 conn / floor 8 conns", "ms", t.service1.host, t.floor8.host, 0,
                        false, "floor8"};
  for (const Comparison* c : {&off1, &off4, &wide, &find, &shared, &one, &floors, &cpu, &host}) Report(*c);
  ReportColdBound(name, warm.service_host_ms, warm.floor_cpu_ms, Median(t.floor1.cpu), Median(t.floor8.ms),
                  Median(t.floor8.host));
  return ok;
}

struct TreeRounds {
  Series service1, floor1, service4, floor4;
  std::vector<double> find;
};

bool MeasureTree(const std::string& label, const std::string& root, const Ports& ports,
                 std::size_t rounds, bool cold, TreePeaks& peaks) {
  std::printf("-- %s: %s (load %s)\n", label.c_str(), root.c_str(), LoadAverage().c_str());
  std::fflush(stdout);
  ReplyHashes service_replies;
  ReplyHashes floor_replies;
  const WalkResult service_check = Walk(root, {.port = ports.service, .replies = &service_replies});
  const WalkResult floor_check = Walk(root, {.port = ports.floor, .replies = &floor_replies});
  if (!service_check.ok || !floor_check.ok) {
    std::printf("   walk failed: service %s, floor %s\n", service_check.failure.c_str(),
                floor_check.failure.c_str());
    return false;
  }
  std::printf("   %zu directories, %zu records, %.1f MB of replies\n", service_check.directories,
              service_check.entries, static_cast<double>(service_check.reply_bytes) / 1e6);
  bool ok = SameReplies(service_replies, floor_replies, ports);

  TreeRounds t;
  auto walk = [&](std::uint16_t port, pid_t server, std::size_t connections, const WalkResult& check,
                  Series& into, const char* who) {
    const WalkResult r = TimedWalk(root, port, server, connections, into);
    if (!r.ok || r.digest != check.digest || r.directories != check.directories) {
      std::printf("   %s walk over %zu connections: %s\n", who, connections,
                  r.ok ? "replies changed since the check walk" : r.failure.c_str());
      ok = false;
    }
  };
  const std::vector<std::function<void()>> steps = {
      [&] { walk(ports.floor, ports.floor_pid, 1, floor_check, t.floor1, "floor"); },
      [&] { walk(ports.service, ports.service_pid, 1, service_check, t.service1, "service"); },
      [&] { walk(ports.floor, ports.floor_pid, kWalkConnections, floor_check, t.floor4, "floor"); },
      [&] { walk(ports.service, ports.service_pid, kWalkConnections, service_check, t.service4, "service"); },
      [&] {
        const double ms = RunFind(root);
        if (ms < 0) std::printf("   find failed or overran\n");
        t.find.push_back(std::max(ms, 0.0));
      },
  };
  const bool peak_reset = ResetPeakRss(ports.service_pid);
  // Each round runs the other way round from the last, so drift weighs on all sides.
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) steps[round % 2 == 0 ? i : steps.size() - 1 - i]();
  }
  if (peak_reset) peaks.warm_kib = ReadStatus(ports.service_pid).peak_kib;

  const std::string name = label + " walk";
  Comparison one{name + ", 1 conn", "ms", t.service1.ms, t.floor1.ms, kGoalWalk, false};
  Comparison shared{name + ", 4 conns / floor 1 conn", "ms", t.service4.ms, t.floor1.ms, kGoalWalkShared, false};
  Comparison both{name + ", 4 conns / floor 4 conns", "ms", t.service4.ms, t.floor4.ms, 0, false};
  Comparison find{name + ", 1 conn / find", "ms", t.service1.ms, t.find, 0, false, "find"};
  Comparison cpu_one{name + " server CPU, 1 conn", "ms", t.service1.cpu, t.floor1.cpu, 0, false};
  Comparison cpu_four{name + " server CPU, 4 conns", "ms", t.service4.cpu, t.floor4.cpu, 0, false};
  for (const Comparison* c : {&one, &shared, &both, &find, &cpu_one, &cpu_four}) Report(*c);
  if (cold) {
    ok = MeasureColdTree(label, root, ports, rounds, service_check.digest, floor_check.digest,
                         WarmCpu{Median(t.service1.host), Median(t.floor1.cpu)}, peaks) &&
         ok;
  }
  return ok;
}

// The least a cold listing that examines every entry can take on this host: the
// directory's names read with getdents64, then every entry examined with fstatat by
// `threads` threads taking chunks in turn, and nothing else (no reply, no socket).
double ExamineAlone(const std::string& dir, unsigned threads) {
  constexpr std::size_t kChunk = 256;
  const auto start = Clock::now();
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  std::vector<std::string> names;
  alignas(8) char area[32 * 1024];
  for (ssize_t n; (n = ::getdents64(fd.get(), area, sizeof area)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* record = reinterpret_cast<const dirent64*>(area + at);
      at += record->d_reclen;
      names.emplace_back(record->d_name);
    }
  }
  std::atomic<std::size_t> next{0};
  auto examine = [&] {
    for (std::size_t first; (first = next.fetch_add(kChunk)) < names.size();) {
      for (std::size_t i = first; i < std::min(names.size(), first + kChunk); ++i) {
        struct stat st;
        (void)::fstatat(fd.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(examine);
  examine();
  for (auto& helper : helpers) helper.join();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One directory of 100,000 entries listed cold over one connection, by the service
// and by the floor in alternating pairs; beside each service listing, the directory
// examined alone (ExamineAlone) with as many threads as the host has CPUs.
bool MeasureColdListing(const Ports& ports, const std::string& parent, std::size_t rounds) {
  std::printf("-- one directory of %zu entries, cold (load %s)\n", kColdListingEntries,
              LoadAverage().c_str());
  std::fflush(stdout);
  const ListingTree tree(parent, kColdListingEntries);
  UniqueFd service(ConnectLoopback(ports.service));
  UniqueFd floor(ConnectLoopback(ports.floor));
  Lister from_service(service.get());
  Lister from_floor(floor.get());
  if (!service.valid() || !floor.valid() || !from_service.List(tree.path()) || !from_floor.List(tree.path())) {
    std::printf("   listing failed\n");
    return false;
  }
  const std::uint64_t expected = HashBytes(from_service.reply());
  bool ok = HashBytes(from_floor.reply()) == expected;
  std::printf("   service and floor replies: %s (%zu bytes)\n", ok ? "identical" : "DIFFER",
              from_service.reply().size());
  auto cold_list = [&](Lister& lister) {
    if (!DropCaches()) ok = false;
    const auto start = Clock::now();
    if (!lister.List(tree.path()) || HashBytes(lister.reply()) != expected) ok = false;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const unsigned cpus = std::max(1u, HostCpus());
  std::vector<double> alone;
  auto cold_alone = [&] {
    if (!DropCaches()) ok = false;
    const double ms = ExamineAlone(tree.path(), cpus);
    if (ms < 0) ok = false;
    alone.push_back(ms);
  };
  Comparison c{"100,000 entries, cold, 1 conn", "ms", {}, {}, 0, false};
  auto cold_service = [&] {
    cold_alone();
    return cold_list(from_service);
  };
  Alternate(rounds, cold_service, [&] { return cold_list(from_floor); }, c);
  Report(c);
  // A listing has to examine every entry: below this, no listing goes on this host.
  Report({"100,000 entries examined alone, cold, " + std::to_string(cpus) + " threads", "ms", alone, c.floor, 0,
          false});
  if (!ok) std::printf("   a cold listing failed or changed\n");
  return ok;
}

// Cold walks through the waiting file system: the service over 1 and 4 connections,
// the floor over 1, 4, 8 and 16, and find, taking turns, the caches dropped before each.
bool MeasureWaitingWalks(const Ports& ports, const std::string& mount, std::size_t rounds) {
  std::printf("-- %s through a file system that waits %lld us per call, cold (load %s)\n", kWaitingSource,
              static_cast<long long>(kWaitingDelay.count()), LoadAverage().c_str());
  std::fflush(stdout);
  ReplyHashes service_replies, floor_replies;
  const WalkResult service_check = Walk(mount, {.port = ports.service, .replies = &service_replies});
  const WalkResult floor_check = Walk(mount, {.port = ports.floor, .replies = &floor_replies});
  bool ok = service_check.ok && floor_check.ok && SameReplies(service_replies, floor_replies, ports);
  std::printf("   %zu directories; service and floor replies: %s\n", service_check.directories,
              ok ? "identical" : "DIFFER or failed");
  Series service1, service4, floor1, floor4, floor8, floor16;
  std::vector<double> find;
  auto walk = [&](std::uint16_t port, pid_t server, std::size_t connections, std::uint64_t digest, Series& into) {
    if (!DropCaches()) ok = false;
    const WalkResult r = TimedWalk(mount, port, server, connections, into);
    if (!r.ok || r.digest != digest) ok = false;
  };
  const std::vector<std::function<void()>> sides = {
      [&] { walk(ports.service, ports.service_pid, 1, service_check.digest, service1); },
      [&] { walk(ports.service, ports.service_pid, kWalkConnections, service_check.digest, service4); },
      [&] { walk(ports.floor, ports.floor_pid, 1, floor_check.digest, floor1); },
      [&] { walk(ports.floor, ports.floor_pid, kWalkConnections, floor_check.digest, floor4); },
      [&] { walk(ports.floor, ports.floor_pid, kWideConnections, floor_check.digest, floor8); },
      [&] { walk(ports.floor, ports.floor_pid, kManyConnections, floor_check.digest, floor16); },
      [&] {
        if (!DropCaches()) ok = false;
        find.push_back(std::max(RunFind(mount), 0.0));
      },
  };
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) sides[(round + i) % sides.size()]();
  }
  const std::string name = "waiting fs cold";
  Report({name + ", 1 conn / floor 8 conns", "ms", service1.ms, floor8.ms, kGoalWaitingOne, false, "floor8"});
  Report({name + ", 4 conns / floor 8 conns", "ms", service4.ms, floor8.ms, kGoalWaitingShared, false, "floor8"});
  Report({name + ", 1 conn / floor 1 conn", "ms", service1.ms, floor1.ms, 0, false, "floor1"});
  Report({name + ", 4 conns / floor 4 conns", "ms", service4.ms, floor4.ms, 0, false, "floor4"});
  Report({name + ", 1 conn / find", "ms", service1.ms, find, 0, false, "find"});
  Report({name + ", floor 16 conns / floor 8 conns", "ms", floor16.ms, floor8.ms, 0, false, "floor8"});
  Report({name + " server CPU, 1 conn / floor 8 conns", "ms", service1.cpu, floor8.cpu, 0, false, "floor8"});
  Report({name + " host CPU, 1 conn / floor 8 conns", "ms", service1.host, floor8.host, 0, false, "floor8"});
  if (!ok) std::printf("   a walk failed, changed, or the caches could not be dropped\n");
  return ok;
}

// 100,000 entries listed cold through the waiting file system over one connection,
// against the same entries examined alone by 16 threads (getdents64 + fstatat).
bool MeasureWaitingListing(const Ports& ports, const std::string& scratch, std::size_t rounds) {
  std::printf("-- one directory of %zu entries through the waiting file system, cold (load %s)\n",
              kColdListingEntries, LoadAverage().c_str());
  std::fflush(stdout);
  const std::string source = scratch + "/listing-source";
  const std::string mount = scratch + "/listing-mount";
  if (::mkdir(source.c_str(), 0755) != 0 || ::mkdir(mount.c_str(), 0755) != 0) return false;
  const ListingTree tree(source, kColdListingEntries);
  const testing::WaitingMount waiting(source, mount, kWaitingDelay);
  if (!waiting.mounted()) {
    std::printf("   the waiting file system did not mount\n");
    return false;
  }
  const std::string dir = mount + tree.path().substr(source.size());
  // The reply leaves once the whole listing is done: seconds of silence.
  UniqueFd service(ConnectLoopback(ports.service, std::chrono::seconds(300)));
  Lister from_service(service.get());
  bool ok = service.valid();
  Comparison c{"100,000 entries through the waiting fs, cold, 1 conn / 16 threads alone", "ms", {}, {},
               kGoalWaitingListing, false, "16 threads"};
  auto listed = [&] {
    if (!DropCaches()) ok = false;
    const auto start = Clock::now();
    if (!from_service.List(dir)) ok = false;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  auto alone = [&] {
    if (!DropCaches()) ok = false;
    return ExamineAlone(dir, kWaitingExaminers);
  };
  Alternate(rounds, listed, alone, c);
  Report(c);
  if (!ok) std::printf("   a listing failed\n");
  return ok;
}

bool MeasureWaiting(const Ports& ports, const std::string& scratch, std::size_t rounds) {
  if (const std::string why = testing::WaitingFsUnavailable(); !why.empty()) {
    std::printf("-- waiting file system skipped: %s\n", why.c_str());
    return true;
  }
  const std::string mount = scratch + "/waiting";
  if (::mkdir(mount.c_str(), 0755) != 0) return false;
  bool ok = true;
  {
    const testing::WaitingMount waiting(kWaitingSource, mount, kWaitingDelay);
    if (!waiting.mounted()) {
      std::printf("-- waiting file system did not mount\n");
      return false;
    }
    ok = MeasureWaitingWalks(ports, mount, rounds);
  }
  return MeasureWaitingListing(ports, scratch, rounds) && ok;
}

bool ReportPeaks(const std::string& label, const TreePeaks& peaks) {
  if (peaks.warm_kib < 0 || peaks.cold_kib < 0) {
    std::printf("%s peak RSS: not readable\n", label.c_str());
    return true;
  }
  std::printf("%s service peak RSS: warm walks %.1f MiB, cold walks %.1f MiB\n", label.c_str(),
              static_cast<double>(peaks.warm_kib) / 1024, static_cast<double>(peaks.cold_kib) / 1024);
  return ReportLimit(label + " peak RSS, cold - warm", "MiB",
                     static_cast<double>(peaks.cold_kib - peaks.warm_kib) / 1024, kGoalColdPeakMib);
}

void MakeSmallDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir + " failed");
  for (std::size_t i = 0; i < kSmallEntries; ++i) {
    const std::string path = dir + "/entry-" + std::to_string(i) + (i % 3 == 0 ? ".txt" : "");
    if (i == 7) {
      ::symlink("entry-1", path.c_str());
    } else if (i == 8) {
      ::mkdir(path.c_str(), 0755);
    } else {
      testing::WriteFile(path, std::string(i * 100, 'x'));
    }
  }
}

// ListDir repeated on one connection for the window; requests per second, or 0 when a
// reply fails or differs.
struct SmallRound {
  double rate = 0;    // requests per second
  double cpu_us = 0;  // server CPU per request
};

SmallRound SmallRate(Lister& lister, pid_t server, const std::string& dir, const std::string& expected,
                     std::chrono::milliseconds window, bool& ok) {
  const double cpu_before = CpuMs(server);
  const auto start = Clock::now();
  const auto deadline = start + window;
  std::size_t done = 0;
  while (done < kMaxSmallRequests && Clock::now() < deadline) {
    if (!lister.List(dir) || lister.reply() != expected) {
      ok = false;
      return {};
    }
    ++done;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_ms = CpuMs(server) - cpu_before;
  return {static_cast<double>(done) / seconds, done > 0 ? cpu_ms * 1000 / static_cast<double>(done) : 0};
}

bool MeasureSmall(const Ports& ports, const std::string& dir, bool quick) {
  std::printf("-- small ListDir: %zu entries (load %s)\n", kSmallEntries, LoadAverage().c_str());
  UniqueFd service(ConnectLoopback(ports.service));
  UniqueFd floor(ConnectLoopback(ports.floor));
  Lister from_service(service.get());
  Lister from_floor(floor.get());
  const bool service_listed = service.valid() && from_service.List(dir);
  const bool floor_listed = floor.valid() && from_floor.List(dir);
  if (!service_listed || !floor_listed) {
    std::printf("   small ListDir failed: service %s, floor %s\n", service_listed ? "ok" : "failed",
                floor_listed ? "ok" : "failed");
    return false;
  }
  const std::string expected(from_service.reply());
  bool ok = from_floor.reply() == expected;
  std::printf("   service and floor replies: %s (%zu bytes)\n", ok ? "identical" : "DIFFER",
              expected.size());
  const auto window = quick ? std::chrono::milliseconds(300) : std::chrono::milliseconds(1000);
  Comparison c{"small ListDir, 1 conn", "req/s", {}, {}, kGoalSmall, true};
  Comparison cpu{"small ListDir server CPU per request", "us", {}, {}, 0, false};
  auto round = [&](Lister& lister, pid_t server, std::vector<double>& cpu_rounds) {
    const SmallRound r = SmallRate(lister, server, dir, expected, window, ok);
    cpu_rounds.push_back(r.cpu_us);
    return r.rate;
  };
  Alternate(quick ? 5 : 9, [&] { return round(from_service, ports.service_pid, cpu.service); },
            [&] { return round(from_floor, ports.floor_pid, cpu.floor); }, c);
  Report(c);
  Report(cpu);
  if (!ok) std::printf("   a small ListDir reply failed or changed\n");
  return ok;
}

// One 1-connection walk of root by a service started for it (confined to roots when
// given); milliseconds, with the server's CPU time and reply digest.
double RestartedWalk(const std::string& root, const std::string& roots, std::vector<double>& cpu,
                     std::vector<std::uint64_t>& digests, bool& ok) {
  ServiceBinary service(ORVANE_PROXY_BINARY, {.roots = roots});
  if (!service.ok()) {
    std::printf("   %s service: %s\n", roots.empty() ? "unconfined" : "confined",
                service.failure().c_str());
    ok = false;
    cpu.push_back(0);
    return 0;
  }
  const double cpu_before = CpuMs(service.pid());
  const WalkResult r = Walk(root, {.port = ServiceBinary::kPort});
  cpu.push_back(CpuMs(service.pid()) - cpu_before);
  if (!r.ok) {
    std::printf("   %s walk: %s\n", roots.empty() ? "unconfined" : "confined", r.failure.c_str());
    ok = false;
  }
  digests.push_back(r.digest);
  return r.seconds * 1000;
}

bool MeasureRoots(const std::string& label, const std::string& root, std::size_t rounds) {
  std::printf("-- %s with ORVANE_ROOTS=%s against unconfined, 1 conn (load %s)\n", label.c_str(),
              root.c_str(), LoadAverage().c_str());
  std::fflush(stdout);
  bool ok = true;
  std::vector<std::uint64_t> confined_digests, unconfined_digests;
  Comparison walk{label + " walk, roots / unconfined", "ms", {}, {}, kGoalRoots, false, "unconfined"};
  Comparison cpu{label + " server CPU, roots / unconf.", "ms", {}, {}, 0, false, "unconfined"};
  Alternate(
      rounds, [&] { return RestartedWalk(root, root, cpu.service, confined_digests, ok); },
      [&] { return RestartedWalk(root, "", cpu.floor, unconfined_digests, ok); }, walk);
  Report(walk);
  Report(cpu);
  // Confined, a listed link is followed only beneath the roots, so a link leading
  // out of the tree may lose its directory bit: the replies need not agree.
  const auto steady = [](const std::vector<std::uint64_t>& d) {
    return std::all_of(d.begin(), d.end(), [&](std::uint64_t x) { return x == d.front(); });
  };
  std::printf("   confined replies %s the unconfined ones%s\n",
              confined_digests.front() == unconfined_digests.front() ? "equal" : "differ from",
              steady(confined_digests) && steady(unconfined_digests) ? "" : " (and changed between walks)");
  return ok;
}

}  // namespace

int main() {
  const bool quick = QuickRun();
  const std::size_t rounds = quick ? 3 : 5;
  const char* cold_setting = std::getenv("COLD");
  bool cold = cold_setting != nullptr && std::strcmp(cold_setting, "1") == 0;
  const char* waiting_setting = std::getenv("WAITING_ONLY");
  const bool waiting_only = cold && waiting_setting != nullptr && std::strcmp(waiting_setting, "1") == 0;
  const char* local_setting = std::getenv("LOCAL_ONLY");
  const bool local_only = cold && local_setting != nullptr && std::strcmp(local_setting, "1") == 0;
  std::printf("Tree walks, ListDir DIR/* per directory: service vs floor vs find%s%s (load %s)\n",
              quick ? " (QUICK)" : "", cold ? ", cold cache too" : "", LoadAverage().c_str());
  if (cold && !CanDropCaches()) {
    std::printf("COLD=1: the caches cannot be dropped without root; cold figures skipped\n");
    cold = false;
  }
  std::fflush(stdout);
  try {
    const WalkTree tree = EnsureWalkTree(ProgramFolder(), kTreeSeed, kTreeDirectories);
    if (tree.reused) {
      std::printf("   generated tree reused: %s\n", tree.path.c_str());
    } else {
      std::printf("   generated tree built in %.1f s: %s\n", tree.build_seconds, tree.path.c_str());
    }
    testing::TempDir scratch;
    // One level down, so its ".." is a folder nothing else writes to.
    const std::string small = scratch / "small";
    MakeSmallDirectory(small);

    const PortLock port_lock(kPortLockWait);
    if (!port_lock.held()) {
      std::printf("cannot start: port 4532 stayed locked by another run\n");
      return 1;
    }
    // Both servers are forked before this process starts any thread.
    ServerChild floor([] { return (new FloorServer(ServeListings))->Port(); });
    auto service = std::make_unique<ServiceBinary>(ORVANE_PROXY_BINARY);
    std::unique_ptr<ServiceBinary> service_off;
    if (cold && !waiting_only) {
      service_off = std::make_unique<ServiceBinary>(
          ORVANE_PROXY_BINARY, ServiceOptions{.roots = {}, .port = kReadAheadOffPort, .read_ahead = false});
    }
    if (!floor.ok() || !service->ok() || (service_off && !service_off->ok())) {
      std::printf("cannot start: floor %s, service %s, service with the read-ahead off %s\n",
                  floor.ok() ? "ok" : "failed", service->ok() ? "ok" : service->failure().c_str(),
                  !service_off || service_off->ok() ? "ok" : service_off->failure().c_str());
      return 1;
    }
    const Ports ports{ServiceBinary::kPort, floor.port(), service->pid(), floor.pid(), kReadAheadOffPort,
                      service_off ? service_off->pid() : -1};
    if (waiting_only && cold) {
      // The small listing last: both servers still serve once the mounts are gone.
      const bool ok = MeasureWaiting(ports, scratch.path(), rounds);
      return MeasureSmall(ports, small, quick) && ok ? 0 : 1;
    }
    TreePeaks generated_peaks, usr_peaks;
    bool ok = MeasureTree("generated tree", tree.path, ports, rounds, cold, generated_peaks);
    if (local_only && cold) {
      ReportPeaks("generated tree", generated_peaks);
      return MeasureSmall(ports, small, quick) && ok ? 0 : 1;
    }
    ok = MeasureTree("/usr", "/usr", ports, rounds, cold, usr_peaks) && ok;
    if (cold) {
      ok = MeasureColdListing(ports, scratch.path(), rounds) && ok;
      ok = MeasureWaiting(ports, scratch.path(), rounds) && ok;
      ReportPeaks("generated tree", generated_peaks);
      ReportPeaks("/usr", usr_peaks);
    }
    ok = MeasureSmall(ports, small, quick) && ok;
    service.reset();  // the port is needed by the restarted services below
    ok = MeasureRoots("generated tree", tree.path, rounds) && ok;
    ok = MeasureRoots("/usr", "/usr", rounds) && ok;
    std::printf("load at the end: %s\n", LoadAverage().c_str());
    return ok ? 0 : 1;
  } catch (const std::exception& failure) {
    std::printf("walk benchmark failed: %s\n", failure.what());
    return 1;
  }
}
