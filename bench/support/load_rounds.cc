// Client threads start together behind a latch; the window opens when the latch
// is released and every thread stops at the deadline, at its count ceiling, or at
// its first failure.
#include "bench/support/load_rounds.h"

#include <sys/resource.h>

#include <latch>
#include <thread>
#include <vector>

#include "bench/support/lean_peer.h"

namespace orvane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// A ceiling far above what a 2-core host reaches in any window, so the count
// bound never shapes a figure but still ends a runaway loop.
constexpr std::size_t kMaxPerThread = 20'000'000;

double ProcessCpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

struct ThreadTally {
  std::size_t done = 0;
  std::size_t failures = 0;
};

template <typename Body>
LoadResult RunThreads(std::size_t count, std::chrono::milliseconds window, Body body) {
  std::vector<ThreadTally> tallies(count);
  std::latch go(1);
  Clock::time_point deadline;
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      go.wait();
      ThreadTally& tally = tallies[i];
      while (tally.done < kMaxPerThread && Clock::now() < deadline) {
        if (!body(i)) {
          ++tally.failures;
          return;
        }
        ++tally.done;
      }
    });
  }
  const double cpu_start = ProcessCpuMicroseconds();
  const Clock::time_point start = Clock::now();
  deadline = start + window;
  go.count_down();
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcessCpuMicroseconds() - cpu_start;
  LoadResult result;
  for (const auto& tally : tallies) {
    result.done += tally.done;
    result.failures += tally.failures;
  }
  result.per_second = seconds > 0 ? static_cast<double>(result.done) / seconds : 0;
  result.cpu_us_per_op = result.done > 0 ? cpu / static_cast<double>(result.done) : 0;
  return result;
}

}  // namespace

LoadResult KeepAliveRound(std::uint16_t port, std::size_t connections, const std::string& request,
                          const std::string& expected, std::chrono::milliseconds window) {
  std::vector<UniqueFd> sockets;
  sockets.reserve(connections);
  for (std::size_t i = 0; i < connections; ++i) {
    sockets.emplace_back(ConnectLoopback(port));
    if (!sockets.back().valid()) return LoadResult{0, 0, 1};
  }
  return RunThreads(connections, window, [&](std::size_t i) {
    return RoundTrip(sockets[i].get(), request, expected);
  });
}

LoadResult ConnectRound(std::uint16_t port, std::size_t clients, const std::string& request,
                        const std::string& expected, std::chrono::milliseconds window) {
  return RunThreads(clients, window, [&](std::size_t) {
    UniqueFd socket(ConnectLoopback(port));
    return socket.valid() && RoundTrip(socket.get(), request, expected);
  });
}

}  // namespace orvane::bench
