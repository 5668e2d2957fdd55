// Senses of waiting handed to the read-ahead and to listings in tests: one that finds
// every listing and read-ahead blocked (its clock steps a millisecond per reading, its
// thread never runs and the host's CPUs are idle), and one whose threads never block.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "fsops/wait_sense.h"

namespace orvane::testing {

// A thread that never runs: it sleeps between any two readings.
class IdleProbe final : public WaitProbe {
 public:
  bool Read(ThreadTimes& out) override {
    out = {};
    out.sleeps = ++sleeps_;
    return true;
  }

 private:
  std::uint64_t sleeps_ = 0;
};

// Every span of work counts as blocked, on a host whose CPUs are always idle.
inline WaitSense AlwaysWaiting() {
  auto ticks = std::make_shared<std::atomic<long long>>(0);
  WaitSense sense;
  sense.clock = [ticks] {
    return WaitSense::Clock::time_point(std::chrono::milliseconds(ticks->fetch_add(1) + 1));
  };
  sense.probe = [] { return std::make_unique<IdleProbe>(); };
  sense.host = [ticks](HostTimes& out) {
    out.total = out.idle = static_cast<std::uint64_t>(ticks->load());
    return true;
  };
  return sense;
}

// Every span of work counts as spent on the CPU: each reading finds a second more of it.
inline WaitSense NeverWaiting() {
  WaitSense sense = AlwaysWaiting();
  sense.probe = [] {
    struct Busy final : WaitProbe {
      long long seconds = 0;
      bool Read(ThreadTimes& out) override {
        out.cpu = std::chrono::seconds(++seconds);
        out.queued = {};
        return true;
      }
    };
    return std::make_unique<Busy>();
  };
  return sense;
}

}  // namespace orvane::testing
