// Listener: the listening sockets and the thread that accepts on them, gathers each
// peer's admission facts (socket diagnostics first) for Decide, and holds refused
// sockets unread until they speak or fall silent. Start throws StartError.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "server/accept_shortage.h"
#include "server/admission.h"
#include "server/connection_registry.h"
#include "server/error_writer.h"
#include "server/host_address.h"
#include "server/refusal_hold.h"
#include "server/refusal_log.h"
#include "server/socket_owner.h"

namespace orvane {

class Listener {
 public:
  static constexpr int kWakeMs = 250;

  struct HandIns {
    LineInterval::Sink refusal_lines;  // empty: the writer's warning lines
    std::chrono::milliseconds silence = RefusalHold::kSilence;
    LineInterval::Clock clock;  // the rate limits' clock; empty: steady_clock
  };

  // The lookups ask the network namespace of the constructing thread.
  Listener(std::vector<UniqueFd> sockets, AdmissionRules rules, ConnectionRegistry& registry,
           const ErrorWriter& errors, HandIns hand_ins);
  ~Listener();  // Stop
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Start();
  // Ends the thread, closes the listening sockets and the held refused connections.
  void Stop();
  const std::vector<std::uint16_t>& Ports() const { return ports_; }
  // Connections refused since the start.
  std::uint64_t Refused() const { return refused_count_.load(std::memory_order_relaxed); }

 private:
  void Loop();
  void SettleRefused() noexcept;
  void AcceptOne(int listening);
  // A refusal count that cannot be reported must not end the listener.
  void Tick() noexcept;
  AdmissionFacts Gather(const Endpoint& peer, const Endpoint& local);
  std::optional<Refusal> Screen(const UniqueFd& socket, const Endpoint& peer);
  void Refuse(UniqueFd socket, const Refusal& refusal) noexcept;
  // When the listener idles with no connection left, returns freed heap memory.
  void ReturnIdleMemory();

  std::vector<UniqueFd> sockets_;
  std::vector<std::uint16_t> ports_;
  const AdmissionRules rules_;
  ConnectionRegistry& registry_;
  const ErrorWriter& errors_;
  pthread_t thread_{};
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> refused_count_{0};
  // The listener thread's alone from here on.
  RefusalLog refusals_;
  RefusalHold held_;
  HostAddressLookup routes_;
  SocketOwnerLookup owners_;
  AcceptShortageLog shortages_;
  std::vector<pollfd> ready_;  // its poll set, listening sockets first
  bool trim_pending_ = false;  // connections served since the last trim
};

}  // namespace orvane
