// Requests per second of the service on 1, 16 and 64 connections at once, each
// sending RemoveFile on a missing path back to back, beside the floor server doing
// the bare minimum for the same exchange. Goal: service >= 0.9 x floor everywhere.
// The CPU time per request and the cost of the RemoveFile handler alone (which the
// floor never runs) are printed too, to tell the server's overhead from the command's.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_figures.h"
#include "bench/support/floor_server.h"
#include "bench/support/lean_peer.h"
#include "bench/support/load_rounds.h"
#include "fsops/handlers.h"
#include "server/orvane_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 0.9;
constexpr std::size_t kConnections[] = {1, 16, 64};

struct Plan {
  std::size_t rounds;
  std::chrono::milliseconds window;
  std::chrono::milliseconds warm_up;
};

// Microseconds per call of the handler itself, on the same missing path.
double HandlerMicroseconds(const std::string& path) {
  constexpr std::size_t kMaxCalls = 1'000'000;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(300);
  ReplyBuffer reply;
  std::size_t calls = 0;
  while (calls < kMaxCalls && Clock::now() < deadline) {
    RemoveFile(HandlerContext{}, path, reply);
    ++calls;
  }
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return calls > 0 ? micros / static_cast<double>(calls) : 0;
}

}  // namespace

int main() {
  const Plan plan = QuickRun() ? Plan{5, std::chrono::milliseconds(300), std::chrono::milliseconds(100)}
                               : Plan{9, std::chrono::milliseconds(1000), std::chrono::milliseconds(300)};
  testing::TempDir dir;
  const std::string path = dir / "absent";
  const std::string request = RemoveFileRequest(path);
  const std::string expected = MissingFileReply();

  TOrvaneProxy service(0);
  FloorServer floor;
  std::printf("round trip: RemoveFile on a missing path, %zu alternating rounds of %lld ms\n",
              plan.rounds, static_cast<long long>(plan.window.count()));

  const double handler_us = HandlerMicroseconds(path);
  bool failed = false;
  for (std::size_t connections : kConnections) {
    const auto run = [&](std::uint16_t port, std::chrono::milliseconds window,
                         std::vector<double>* cpu) {
      const LoadResult result = KeepAliveRound(port, connections, request, expected, window);
      if (result.failures > 0) failed = true;
      if (cpu != nullptr) cpu->push_back(result.cpu_us_per_op);
      return result.per_second;
    };
    run(service.Port(), plan.warm_up, nullptr);
    run(floor.Port(), plan.warm_up, nullptr);
    const std::string label = std::to_string(connections) + " connection" + (connections == 1 ? "" : "s");
    Comparison rate{"round trip, " + label, "req/s", {}, {}, kGoal};
    Comparison cpu{"  CPU per request, " + label, "us", {}, {}, 0, false};
    Alternate(
        plan.rounds, [&] { return run(service.Port(), plan.window, &cpu.service); },
        [&] { return run(floor.Port(), plan.window, &cpu.floor); }, rate);
    Report(rate);
    Report(cpu);
    std::printf("  %-32s %.2f us\n", "overhead beyond floor + handler",
                Median(cpu.service) - Median(cpu.floor) - handler_us);
    if (failed) {
      std::printf("  a request failed or got a wrong reply (expected \"RemoveFile failed: 2\")\n");
      return 1;
    }
  }
  std::printf("%-34s %.2f us per call, in-process (work the floor does not do)\n",
              "RemoveFile handler alone", handler_us);
  // A missed goal is a finding, printed above; only a failed request fails the run.
  return 0;
}
