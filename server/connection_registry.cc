// Live connections, their threads and their release.
#include "server/connection_registry.h"

#include <utility>

#include "server/thread_start.h"

namespace orvane {

ConnectionRegistry::ConnectionRegistry(const ConnectionServices& services,
                                       std::chrono::milliseconds timeout)
    : services_(services), timeout_(timeout) {}

ConnectionRegistry::~ConnectionRegistry() { Release(); }

void ConnectionRegistry::Serve(UniqueFd socket, const Endpoint& peer) noexcept {
  // Out of memory anywhere here closes the socket: it must not stay open without a
  // thread to serve it.
  std::unique_ptr<Connection> connection;
  std::string peer_text;
  try {
    if (services_.log != nullptr) peer_text = AddressText(peer.address);
    connection = std::make_unique<Connection>(std::move(socket), timeout_);
    std::lock_guard lock(mutex_);
    live_.insert(connection.get());
    ++threads_;
  } catch (...) {
    return;
  }
  // Whether the thread starts or not, the body's end ends the registration.
  StartThread(Served(*this, std::move(connection), std::move(peer_text)), nullptr);
}

std::size_t ConnectionRegistry::Live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

bool ConnectionRegistry::Idle() const {
  std::lock_guard lock(mutex_);
  return threads_ == 0;
}

void ConnectionRegistry::WaitForAnEnd(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ended_before = ended_;
  connection_ended_.wait_for(lock, most, [&] { return woken_ || ended_ != ended_before; });
}

void ConnectionRegistry::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  connection_ended_.notify_all();
}

void ConnectionRegistry::Release() {
  Wake();
  std::unique_lock lock(mutex_);
  for (Connection* connection : live_) connection->Interrupt();
  all_ended_.wait(lock, [this] { return threads_ == 0; });
}

ConnectionRegistry::Served::Served(ConnectionRegistry& registry,
                                   std::unique_ptr<Connection> connection,
                                   std::string peer) noexcept
    : registry_(&registry), connection_(std::move(connection)), peer_(std::move(peer)) {}

ConnectionRegistry::Served::~Served() {
  if (connection_) registry_->Forget(std::move(connection_));
}

void ConnectionRegistry::Served::operator()() {
  try {
    HandleConnection(*connection_, registry_->services_, peer_);
  } catch (...) {
    // An unexpected receive error ends the thread like a return does.
  }
}

void ConnectionRegistry::Forget(std::unique_ptr<Connection> connection) noexcept {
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
