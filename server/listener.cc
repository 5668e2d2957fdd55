// The listener's loop: accept, admission, refused connections held, idle trim.
#include "server/listener.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/start_error.h"
#include "server/socket_setup.h"
#include "server/thread_start.h"

namespace orvane {

Listener::Listener(std::vector<UniqueFd> sockets, AdmissionRules rules,
                   ConnectionRegistry& registry, const ErrorWriter& errors, HandIns hand_ins)
    : sockets_(std::move(sockets)),
      rules_(std::move(rules)),
      registry_(registry),
      errors_(errors),
      refusals_(hand_ins.refusal_lines ? std::move(hand_ins.refusal_lines)
                                       : errors.ReportSink(LinePriority::kWarning),
                hand_ins.clock),
      held_(hand_ins.silence),
      shortages_(errors.ReportSink(LinePriority::kWarning), hand_ins.clock) {
  for (const UniqueFd& listening : sockets_) ports_.push_back(BoundPort(listening.get()));
  // Reserved here so that the loop never allocates for its poll set.
  ready_.reserve(sockets_.size() + RefusalHold::kMaxHeld);
}

Listener::~Listener() { Stop(); }

void Listener::Start() {
  if (!StartThread([this] { Loop(); }, &thread_)) throw StartError(kThreadFailedMessage);
  running_ = true;
}

void Listener::Stop() {
  stopping_ = true;
  registry_.Wake();
  if (running_) {
    // Wakes the poll at once instead of at its next step.
    for (const UniqueFd& listening : sockets_) ::shutdown(listening.get(), SHUT_RDWR);
    pthread_join(thread_, nullptr);
    running_ = false;
  }
  sockets_.clear();
  held_.Clear();
}

void Listener::Loop() {
  while (!stopping_) {
    Tick();
    ready_.clear();
    for (const UniqueFd& listening : sockets_) ready_.push_back(pollfd{listening.get(), POLLIN, 0});
    held_.AddTo(ready_);
    const int wait_ms = held_.WaitMs(RefusalHold::Clock::now(), kWakeMs);
    const int polled = ::poll(ready_.data(), ready_.size(), wait_ms);
    if (!held_.empty()) SettleRefused();
    if (polled <= 0) {
      ReturnIdleMemory();
      continue;
    }
    for (std::size_t i = 0; i < sockets_.size() && !stopping_; ++i) {
      if (ready_[i].revents != 0) AcceptOne(ready_[i].fd);
    }
  }
}

void Listener::SettleRefused() noexcept {
  const std::size_t listening = sockets_.size();
  held_.Settle(ready_.data() + listening, ready_.size() - listening, RefusalHold::Clock::now(),
               refusals_);
}

void Listener::AcceptOne(int listening) {
  sockaddr_storage peer_address{};
  socklen_t peer_length = sizeof peer_address;
  UniqueFd accepted(::accept4(listening, reinterpret_cast<sockaddr*>(&peer_address), &peer_length,
                              SOCK_CLOEXEC));
  if (accepted) {
    // Only IPv4 and IPv6 sockets listen, so the peer is one of the two. A socket that
    // takes no keepalive is closed: a vanished peer would hold it forever.
    const std::optional<Endpoint> peer = Endpoint::From(peer_address);
    if (!peer || !KeepPeerAlive(accepted.get())) return;
    const std::optional<Refusal> refusal = Screen(accepted, *peer);
    if (refusal) {
      Refuse(std::move(accepted), *refusal);
      return;
    }
    trim_pending_ = true;
    registry_.Serve(std::move(accepted), *peer);
    return;
  }
  const int error = errno;
  // Other failures consume the queued connection (or come from release); a
  // shortage leaves it queued, and the next poll would report it at once.
  if (!IsAcceptShortage(error)) return;
  shortages_.Report(error);
  // Waiting rather than accepting and dropping the peer with a spare descriptor:
  // the peer is served as soon as anything frees one.
  registry_.WaitForAnEnd(std::chrono::milliseconds(kWakeMs));
}

void Listener::Tick() noexcept {
  errors_.Flush();
  try {
    refusals_.Tick();
  } catch (...) {
    // Out of memory for the line: the count is lost, the listener goes on.
  }
}

AdmissionFacts Listener::Gather(const Endpoint& peer, const Endpoint& local) {
  AdmissionFacts facts;
  facts.peer = peer;
  facts.local = local;
  if (NeedsSocketLookup(rules_)) {
    const SocketFound found = owners_.Find(peer, local);
    facts.socket = found.state;
    facts.owner = found.owner;
  }
  if (NeedsRouteLookup(rules_, facts)) facts.route = routes_.Route(peer.address);
  if (rules_.max_connections != 0) facts.live_connections = registry_.Live();
  return facts;
}

std::optional<Refusal> Listener::Screen(const UniqueFd& socket, const Endpoint& peer) {
  sockaddr_storage local_address{};
  socklen_t local_length = sizeof local_address;
  std::optional<Endpoint> local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local_address), &local_length) == 0) {
    local = Endpoint::From(local_address);
  }
  if (!local) {
    Refusal refusal;
    refusal.peer = peer.address;
    return refusal;
  }
  return Decide(Gather(peer, *local), rules_);
}

void Listener::Refuse(UniqueFd socket, const Refusal& refusal) noexcept {
  refused_count_.fetch_add(1, std::memory_order_relaxed);
  if (held_.Hold(std::move(socket), refusal, RefusalHold::Clock::now())) return;
  // Too many wait already: this one is closed (by Hold) and only counted.
  refusals_.Count();
}

void Listener::ReturnIdleMemory() {
  if (!trim_pending_ || !registry_.Idle()) return;
  trim_pending_ = false;
  // The agent idles for hours between backup runs: hand the memory freed by the
  // last burst of connections (large listings above all) back to the system.
  ::malloc_trim(0);
}

}  // namespace orvane
