// Listener, connection threads and release of the server.
#include "server/orvane_proxy.h"

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "server/handle_connection.h"
#include "server/socket_owner.h"
#include "server/socket_setup.h"
#include "server/thread_start.h"

namespace orvane {

TOrvaneProxy::TOrvaneProxy(std::uint16_t port, ProxySettings settings)
    : settings_(std::move(settings)), refusals_(settings_.refusal_lines) {
  listen_fd_ = OpenListenSocket(port, kListenQueue);
  port_ = BoundPort(listen_fd_);
  if (!StartThread([this] { ListenLoop(); }, &listener_)) {
    ::close(listen_fd_);
    throw StartError(kThreadFailedMessage);
  }
  listener_running_ = true;
}

TOrvaneProxy::~TOrvaneProxy() { Release(); }

void TOrvaneProxy::Release() {
  stopping_ = true;
  if (listener_running_) {
    // Wakes the listener's wait at once instead of at its next 250 ms step.
    ::shutdown(listen_fd_, SHUT_RDWR);
    pthread_join(listener_, nullptr);
    listener_running_ = false;
    ::close(listen_fd_);
  }
  std::unique_lock lock(mutex_);
  for (Connection* connection : live_) connection->Interrupt();
  all_ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t TOrvaneProxy::LiveConnections() {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void TOrvaneProxy::ListenLoop() {
  while (!stopping_) {
    refusals_.Tick();
    pollfd ready{listen_fd_, POLLIN, 0};
    if (::poll(&ready, 1, kListenerWakeMs) <= 0) {
      ReturnIdleMemory();
      continue;
    }
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                             SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (PassesPeerCheck(fd, peer)) Admit(fd);
  }
}

bool TOrvaneProxy::PassesPeerCheck(int fd, const sockaddr_in& peer) {
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  bool admitted = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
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
  ::close(fd);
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

void TOrvaneProxy::Admit(int fd) {
  trim_pending_ = true;
  Connection* connection = nullptr;
  try {
    auto owned = std::make_unique<Connection>(fd);
    connection = owned.get();
    {
      std::lock_guard lock(mutex_);
      live_.insert(connection);
      ++threads_;
    }
    owned.release();
  } catch (...) {
    // Out of memory: the socket must not stay open without a thread to serve it.
    if (connection == nullptr) ::close(fd);
    return;
  }
  if (StartThread([this, connection] { Serve(connection); }, nullptr)) return;
  {
    std::lock_guard lock(mutex_);
    live_.erase(connection);
    --threads_;
  }
  delete connection;
}

void TOrvaneProxy::Serve(Connection* connection) {
  try {
    HandleConnection(*connection, settings_.commands);
  } catch (...) {
    // An unexpected receive error ends the thread like a return does.
  }
  {
    std::lock_guard lock(mutex_);
    live_.erase(connection);
  }
  delete connection;
  std::lock_guard lock(mutex_);
  if (--threads_ == 0) all_ended_.notify_all();
}

}  // namespace orvane
