// Listener, connection threads and release of the server.
#include "server/orvane_proxy.h"

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/start_error.h"
#include "server/handle_connection.h"
#include "server/socket_setup.h"
#include "server/thread_start.h"

namespace orvane {

TOrvaneProxy::TOrvaneProxy(std::uint16_t port, ProxySettings settings)
    : settings_(std::move(settings)),
      errors_(settings_.log_fd),
      read_ahead_(pool_, settings_.read_ahead, settings_.wait_sense),
      log_(settings_.log, errors_),
      refusals_(settings_.refusal_lines ? settings_.refusal_lines : errors_.Sink()),
      refused_(settings_.refused_silence),
      shortages_(errors_.Sink()) {
  if (settings_.listen.empty()) {
    listen_fds_.push_back(OpenListenSocket(port, kListenQueue));
  } else {
    for (const Endpoint& where : settings_.listen) {
      listen_fds_.push_back(OpenListenSocketAt(where, kListenQueue));
    }
  }
  for (const UniqueFd& listening : listen_fds_) ports_.push_back(BoundPort(listening.get()));
  // Reserved here so that the listener's loop never allocates for its poll set.
  ready_.reserve(listen_fds_.size() + RefusalHold::kMaxHeld);
  services_.commands = settings_.commands;
  services_.handlers.pool = &pool_;
  services_.handlers.roots = &settings_.roots;
  services_.read_ahead = &read_ahead_;
  services_.read_only = settings_.read_only;
  services_.log = log_.Off() ? nullptr : &log_;
  if (!StartThread([this] { ListenLoop(); }, &listener_)) throw StartError(kThreadFailedMessage);
  listener_running_ = true;
}

TOrvaneProxy::~TOrvaneProxy() { Release(); }

void TOrvaneProxy::Release() {
  stopping_ = true;
  {
    // Taken so that a listener about to pause sees stopping_ or gets the notify.
    std::lock_guard lock(mutex_);
  }
  connection_ended_.notify_all();
  if (listener_running_) {
    // Wakes the listener's wait at once instead of at its next 250 ms step.
    for (const UniqueFd& listening : listen_fds_) ::shutdown(listening.get(), SHUT_RDWR);
    pthread_join(listener_, nullptr);
    listener_running_ = false;
    listen_fds_.clear();
  }
  refused_.Clear();
  {
    std::unique_lock lock(mutex_);
    for (Connection* connection : live_) connection->Interrupt();
    all_ended_.wait(lock, [this] { return threads_ == 0; });
  }
  pool_.Stop();
}

std::size_t TOrvaneProxy::LiveConnections() {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void TOrvaneProxy::ListenLoop() {
  while (!stopping_) {
    TickRefusals();
    ready_.clear();
    for (const UniqueFd& listening : listen_fds_) ready_.push_back(pollfd{listening.get(), POLLIN, 0});
    refused_.AddTo(ready_);
    const int wait_ms = refused_.empty()
                            ? kListenerWakeMs
                            : refused_.WaitMs(RefusalHold::Clock::now(), kListenerWakeMs);
    const int polled = ::poll(ready_.data(), ready_.size(), wait_ms);
    if (!refused_.empty()) SettleRefused();
    if (polled <= 0) {
      ReturnIdleMemory();
      continue;
    }
    for (std::size_t i = 0; i < listen_fds_.size() && !stopping_; ++i) {
      if (ready_[i].revents != 0) AcceptOne(ready_[i].fd);
    }
  }
}

void TOrvaneProxy::SettleRefused() noexcept {
  const std::size_t listening = listen_fds_.size();
  refused_.Settle(ready_.data() + listening, ready_.size() - listening, RefusalHold::Clock::now(),
                  refusals_);
}

void TOrvaneProxy::AcceptOne(int listening) {
  sockaddr_storage peer_address{};
  socklen_t peer_length = sizeof peer_address;
  UniqueFd accepted(::accept4(listening, reinterpret_cast<sockaddr*>(&peer_address),
                              &peer_length, SOCK_CLOEXEC));
  if (accepted) {
    // Only IPv4 and IPv6 sockets listen, so the peer is one of the two.
    const std::optional<Endpoint> peer = Endpoint::From(peer_address);
    if (!peer) return;
    const std::optional<Refusal> refusal = Screen(accepted, *peer);
    if (refusal) {
      Refuse(std::move(accepted), *refusal);
    } else {
      Admit(std::move(accepted), *peer);
    }
    return;
  }
  const int error = errno;
  // Other failures consume the queued connection (or come from release); a
  // shortage leaves it queued, and the next poll would report it at once.
  if (!IsAcceptShortage(error)) return;
  shortages_.Report(error);
  WaitForFreedResources();
}

void TOrvaneProxy::WaitForFreedResources() {
  // Waiting here rather than accepting and dropping the peer with a spare
  // descriptor: the peer is served as soon as anything frees a descriptor, instead
  // of being turned away, and no other thread can take the spare in between.
  std::unique_lock lock(mutex_);
  const std::uint64_t ended_before = ended_;
  connection_ended_.wait_for(lock, std::chrono::milliseconds(kListenerWakeMs),
                             [&] { return stopping_ || ended_ != ended_before; });
}

void TOrvaneProxy::TickRefusals() noexcept {
  try {
    refusals_.Tick();
  } catch (...) {
    // Out of memory for the line: the count is lost, the listener goes on.
  }
}

std::optional<Refusal> TOrvaneProxy::Screen(const UniqueFd& socket, const Endpoint& peer) {
  Refusal refusal;
  refusal.peer = peer.address;
  sockaddr_storage local_address{};
  socklen_t local_length = sizeof local_address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local_address), &local_length) != 0) {
    return refusal;
  }
  const std::optional<Endpoint> local = Endpoint::From(local_address);
  if (!local) return refusal;
  // Whoever is served acts with root's reach on files: a local user must not gain it
  // by connecting over loopback or from any other address of this host.
  const bool owner_checked = !settings_.local_users.AdmitsEveryone();
  const bool on_this_host = (settings_.peers.ServesOnlyThisHost() || owner_checked) &&
                            host_addresses_.OnThisHost(peer, *local);
  if (!settings_.peers.Admits(peer.address, on_this_host)) return refusal;
  if (owner_checked && on_this_host) {
    refusal.owner = owners_.Find(peer, *local);
    if (!refusal.owner || !settings_.local_users.Admits(*refusal.owner)) {
      refusal.reason = Refusal::Reason::kUser;
      return refusal;
    }
  }
  const std::size_t limit = settings_.limits.max_connections;
  if (limit != 0 && LiveConnections() >= limit) {
    refusal.reason = Refusal::Reason::kOverLimit;
    refusal.limit = limit;
    return refusal;
  }
  return std::nullopt;
}

void TOrvaneProxy::Refuse(UniqueFd socket, const Refusal& refusal) noexcept {
  if (refused_.Hold(std::move(socket), refusal, RefusalHold::Clock::now())) return;
  // Too many wait already: this one is closed (by Hold) and only counted.
  refusals_.Count();
}

void TOrvaneProxy::ReturnIdleMemory() {
  if (!trim_pending_) return;
  {
    std::lock_guard lock(mutex_);
    if (threads_ != 0) return;
  }
  trim_pending_ = false;
  // The agent idles for hours between backup runs: hand the memory freed by the
  // last burst of connections (large listings above all) back to the system.
  ::malloc_trim(0);
}

void TOrvaneProxy::Admit(UniqueFd socket, const Endpoint& peer) {
  trim_pending_ = true;
  // Out of memory anywhere here closes the socket: it must not stay open without a
  // thread to serve it, and nothing may escape the listener thread.
  std::unique_ptr<Connection> connection;
  std::string peer_text;
  try {
    if (services_.log != nullptr) peer_text = AddressText(peer.address);
    connection = std::make_unique<Connection>(std::move(socket), settings_.limits.timeout);
    std::lock_guard lock(mutex_);
    live_.insert(connection.get());
    ++threads_;
  } catch (...) {
    return;
  }
  // Whether the thread starts or not, the body's end ends the registration.
  StartThread(ServedConnection(*this, std::move(connection), std::move(peer_text)), nullptr);
}

TOrvaneProxy::ServedConnection::ServedConnection(TOrvaneProxy& server,
                                                 std::unique_ptr<Connection> connection,
                                                 std::string peer) noexcept
    : server_(&server), connection_(std::move(connection)), peer_(std::move(peer)) {}

TOrvaneProxy::ServedConnection::~ServedConnection() {
  if (connection_) server_->Forget(std::move(connection_));
}

void TOrvaneProxy::ServedConnection::operator()() {
  try {
    HandleConnection(*connection_, server_->services_, peer_);
  } catch (...) {
    // An unexpected receive error ends the thread like a return does.
  }
}

void TOrvaneProxy::Forget(std::unique_ptr<Connection> connection) noexcept {
  {
    std::lock_guard lock(mutex_);
    live_.erase(connection.get());
  }
  connection.reset();  // its descriptor is free before the end is counted
  std::lock_guard lock(mutex_);
  ++ended_;
  connection_ended_.notify_all();
  if (--threads_ == 0) all_ended_.notify_all();
}

}  // namespace orvane
