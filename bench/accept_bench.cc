// Accept rate: 4 clients at once, each repeating connect, one RemoveFile on a
// missing path, close, as fast as it can; the service beside the floor server.
// Goal: service >= 0.9 x floor. CPU time per connection is printed beside it.
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/bench_figures.h"
#include "bench/support/floor_server.h"
#include "bench/support/lean_peer.h"
#include "bench/support/load_rounds.h"
#include "server/orvane_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace orvane;
using namespace orvane::bench;

constexpr double kGoal = 0.9;
constexpr std::size_t kClients = 4;

}  // namespace

int main() {
  const bool quick = QuickRun();
  const std::size_t rounds = 5;
  const std::chrono::milliseconds window(quick ? 1000 : 5000);
  testing::TempDir dir;
  const std::string request = RemoveFileRequest(dir / "absent");
  const std::string expected = MissingFileReply();

  TOrvaneProxy service(0);
  FloorServer floor;
  std::printf("accept rate: %zu clients, connect + one request + close, %zu alternating rounds of %lld ms\n",
              kClients, rounds, static_cast<long long>(window.count()));

  std::size_t failures = 0;
  const auto measure = [&](std::uint16_t port, std::vector<double>* cpu) {
    const LoadResult result = ConnectRound(port, kClients, request, expected, window);
    failures += result.failures;
    if (cpu != nullptr) cpu->push_back(result.cpu_us_per_op);
    return result.per_second;
  };
  measure(service.Port(), nullptr);
  measure(floor.Port(), nullptr);
  Comparison rate{"accept rate, 4 clients", "conn/s", {}, {}, kGoal};
  Comparison cpu{"  CPU per connection", "us", {}, {}, 0, false};
  Alternate(
      rounds, [&] { return measure(service.Port(), &cpu.service); },
      [&] { return measure(floor.Port(), &cpu.floor); }, rate);
  Report(rate);
  Report(cpu);
  if (failures > 0) {
    std::printf("  %zu connections failed or got a wrong reply\n", failures);
    return 1;
  }
  // A missed goal is a finding, printed above; only a failed connection fails the run.
  return 0;
}
