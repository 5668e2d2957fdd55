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

#include "protocol/start_error.h"
#include "server/handle_connection.h"
#include "server/socket_owner.h"
#include "server/socket_setup.h"
#include "server/thread_start.h"

namespace orvane {

TOrvaneProxy::TOrvaneProxy(std::uint16_t port, ProxySettings settings)
    : settings_(std::move(settings)),
      pool_(settings_.listing_workers),
      read_ahead_(settings_.read_ahead_threads, settings_.read_ahead_only_when_cold),
      log_(settings_.log, settings_.log_fd),
      refusals_(settings_.refusal_lines) {
  services_.commands = settings_.commands;
  services_.handlers.pool = &pool_;
  services_.handlers.roots = &settings_.roots;
  services_.read_ahead = read_ahead_.threads() > 0 ? &read_ahead_ : nullptr;
  services_.read_only = settings_.read_only;
  services_.log = log_.Off() ? nullptr : &log_;
  listen_fd_ = OpenListenSocket(port, kListenQueue);
  port_ = BoundPort(listen_fd_.get());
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
    ::shutdown(listen_fd_.get(), SHUT_RDWR);
    pthread_join(listener_, nullptr);
    listener_running_ = false;
    listen_fd_.reset();
  }
  {
    std::unique_lock lock(mutex_);
    for (Connection* connection : live_) connection->Interrupt();
    all_ended_.wait(lock, [this] { return threads_ == 0; });
  }
  pool_.Stop();
  read_ahead_.Stop();
}

std::size_t TOrvaneProxy::LiveConnections() {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void TOrvaneProxy::ListenLoop() {
  while (!stopping_) {
    TickRefusals();
    pollfd ready{listen_fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, kListenerWakeMs) <= 0) {
      ReturnIdleMemory();
      continue;
    }
    AcceptOne();
  }
}

void TOrvaneProxy::AcceptOne() {
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  UniqueFd accepted(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&peer),
                              &peer_length, SOCK_CLOEXEC));
  if (accepted) {
    if (PassesPeerCheck(accepted, peer)) Admit(std::move(accepted), peer);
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

bool TOrvaneProxy::PassesPeerCheck(UniqueFd& socket, const sockaddr_in& peer) {
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  bool admitted =
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
      settings_.peers.Admits(peer, local);
  // Whoever is served acts with root's reach on files: a local user must not gain
  // it just by connecting over loopback.
  const bool owner_checked =
      admitted && !settings_.local_users.AdmitsEveryone() && IsThisHostPeer(peer, local);
  std::optional<uid_t> owner;
  if (owner_checked) {
    owner = SocketOwner(peer, local);
    admitted = owner && settings_.local_users.Admits(*owner);
  }
  if (admitted) return true;
  socket.reset();
  try {
    if (owner_checked) {
      refusals_.RefusedUser(peer.sin_addr, owner);
    } else {
      refusals_.Refused(peer.sin_addr);
    }
  } catch (...) {
    // Out of memory for the line: the peer is refused all the same.
  }
  return false;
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

void TOrvaneProxy::Admit(UniqueFd socket, const sockaddr_in& peer) {
  trim_pending_ = true;
  // Out of memory anywhere here closes the socket: it must not stay open without a
  // thread to serve it, and nothing may escape the listener thread.
  std::unique_ptr<Connection> owned;
  std::string peer_text;
  try {
    if (services_.log != nullptr) peer_text = AddressText(peer.sin_addr);
    owned = std::make_unique<Connection>(std::move(socket));
  } catch (...) {
    return;
  }
  Connection* connection = owned.get();
  try {
    std::lock_guard lock(mutex_);
    live_.insert(connection);
    ++threads_;
  } catch (...) {
    return;
  }
  bool started = false;
  try {
    started = StartThread([this, connection, peer_text] { Serve(connection, peer_text); }, nullptr);
  } catch (...) {
    // A body too large to keep inline could not be stored: not started.
  }
  if (started) {
    owned.release();  // the connection thread owns it now
    return;
  }
  std::lock_guard lock(mutex_);
  live_.erase(connection);
  --threads_;
}

void TOrvaneProxy::Serve(Connection* connection, const std::string& peer) {
  try {
    HandleConnection(*connection, services_, peer);
  } catch (...) {
    // An unexpected receive error ends the thread like a return does.
  }
  {
    std::lock_guard lock(mutex_);
    live_.erase(connection);
  }
  delete connection;
  std::lock_guard lock(mutex_);
  ++ended_;
  connection_ended_.notify_all();
  if (--threads_ == 0) all_ended_.notify_all();
}

}  // namespace orvane
