// Idle connections: the service, in a child process, holds 10,000 connections that
// have sent nothing; a new connection must still be served, and the growth of the
// child's resident memory per held connection must stay <= 24 KiB. The floor server
// is measured the same way in alternating rounds. A second figure repeats the
// reading after one request on every held connection, the usual state of an idle
// peer between two requests.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_figures.h"
#include "bench/support/floor_server.h"
#include "bench/support/host_room.h"
#include "bench/support/lean_peer.h"
#include "bench/support/server_child.h"
#include "server/orvane_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWanted = 10'000;
constexpr double kGoalKib = 24;
// Connections accepted but not yet on a thread; kept below the listen backlog (15)
// so no SYN is dropped and no connect waits out a retransmission.
constexpr long kMaxUnserved = 12;
constexpr auto kFillTime = std::chrono::seconds(90);
constexpr auto kSettleTime = std::chrono::milliseconds(500);

enum class Kind { kService, kFloor };

struct Reading {
  double idle_kib = 0;           // per connection that sent nothing
  double after_request_kib = 0;  // per connection after one request each
  bool served = false;           // a new connection got its reply while all were held
};

std::uint16_t StartInChild(Kind kind) {
  // The server lives until the child is killed.
  if (kind == Kind::kService) return (new TOrvaneProxy(0))->Port();
  return (new FloorServer())->Port();
}

void Settle() { std::this_thread::sleep_for(kSettleTime); }

// Waits until the child runs `threads` threads or the deadline passes.
bool WaitForThreads(pid_t pid, long threads, Clock::time_point deadline) {
  while (ReadStatus(pid).threads < threads) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::optional<Reading> Measure(Kind kind, std::size_t count, const std::string& request,
                               const std::string& expected) {
  auto child = std::make_unique<ServerChild>([kind] { return StartInChild(kind); });
  if (!child->ok()) {
    std::printf("  server child did not start\n");
    return std::nullopt;
  }
  {
    // Touch every path once, so the baseline already holds the code and heap used.
    UniqueFd warm(ConnectLoopback(child->port()));
    if (!warm.valid() || !RoundTrip(warm.get(), request, expected)) {
      std::printf("  the warm-up request failed\n");
      return std::nullopt;
    }
  }
  Settle();
  const ProcessStatus base = ReadStatus(child->pid());

  const Clock::time_point deadline = Clock::now() + kFillTime;
  std::vector<UniqueFd> held;
  held.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!WaitForThreads(child->pid(), base.threads + static_cast<long>(i) - kMaxUnserved,
                        deadline)) {
      std::printf("  only %zu connections got a thread in time\n", i);
      return std::nullopt;
    }
    held.emplace_back(ConnectLoopback(child->port()));
    if (!held.back().valid()) {
      std::printf("  connection %zu failed\n", i + 1);
      return std::nullopt;
    }
  }
  if (!WaitForThreads(child->pid(), base.threads + static_cast<long>(count), deadline)) {
    std::printf("  not every connection got a thread in time\n");
    return std::nullopt;
  }
  Settle();
  const ProcessStatus idle = ReadStatus(child->pid());

  Reading reading;
  {
    UniqueFd extra(ConnectLoopback(child->port()));
    reading.served = extra.valid() && RoundTrip(extra.get(), request, expected);
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!RoundTrip(held[i].get(), request, expected)) {
      std::printf("  request on held connection %zu failed\n", i + 1);
      return std::nullopt;
    }
  }
  Settle();
  const ProcessStatus after = ReadStatus(child->pid());

  const double n = static_cast<double>(count);
  reading.idle_kib = static_cast<double>(idle.rss_kib - base.rss_kib) / n;
  reading.after_request_kib = static_cast<double>(after.rss_kib - base.rss_kib) / n;
  child.reset();  // killed first, so its 10,000 threads do not wake for our closes
  return reading;
}

}  // namespace

int main() {
  const bool quick = QuickRun();
  const std::size_t rounds = quick ? 1 : 3;
  const std::size_t descriptors = RaiseDescriptorLimit();
  const std::size_t threads = ThreadRoom();
  // Room for the held connections in this process and the child, and threads for
  // the child with a margin left for everything else on the host.
  std::size_t count = kWanted;
  if (descriptors < count + 64) count = descriptors > 64 ? descriptors - 64 : 0;
  if (threads < count + 2000) count = threads > 2000 ? threads - 2000 : 0;
  if (count < 1000) {
    std::printf("idle connections: not enough room on this host (descriptors %zu, threads %zu)\n",
                descriptors, threads);
    return 1;
  }
  if (count < kWanted) {
    std::printf("idle connections: host room allows only %zu connections (descriptors %zu, "
                "threads %zu)\n", count, descriptors, threads);
  }

  testing::TempDir dir;
  const std::string request = RemoveFileRequest(dir / "absent");
  const std::string expected = MissingFileReply();
  std::printf("idle connections: %zu held, server in a child process, %zu alternating round%s\n",
              count, rounds, rounds == 1 ? "" : "s");

  Comparison idle{"RSS per idle connection", "KiB", {}, {}, 0, false};
  Comparison after{"RSS per connection after 1 request", "KiB", {}, {}, 0, false};
  bool failed = false;
  bool served = true;
  const auto run = [&](Kind kind) {
    const std::optional<Reading> reading = Measure(kind, count, request, expected);
    if (!reading) {
      failed = true;
      return Reading{};
    }
    if (kind == Kind::kService) served = served && reading->served;
    return *reading;
  };
  for (std::size_t round = 0; round < rounds && !failed; ++round) {
    const bool floor_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool floor_now = (side == 0) == floor_first;
      const Reading reading = run(floor_now ? Kind::kFloor : Kind::kService);
      (floor_now ? idle.floor : idle.service).push_back(reading.idle_kib);
      (floor_now ? after.floor : after.service).push_back(reading.after_request_kib);
    }
  }
  if (failed) return 1;
  Report(idle);
  Report(after);
  ReportLimit("service RSS per idle connection", "KiB", Median(idle.service), kGoalKib);
  std::printf("%-34s %s\n", "new connection served while held", served ? "yes" : "NO");
  return served ? 0 : 1;
}
