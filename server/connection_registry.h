// ConnectionRegistry: the live connections, each served by HandleConnection on its
// own thread, which takes it out when it ends. Serve never throws (a connection it
// cannot start is closed); Release interrupts all and waits. Any thread may use it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/unique_fd.h"
#include "server/connection.h"
#include "server/handle_connection.h"
#include "server/ip_address.h"

namespace orvane {

class ConnectionRegistry {
 public:
  // services must outlive the registry; timeout is each connection's (0: none).
  ConnectionRegistry(const ConnectionServices& services, std::chrono::milliseconds timeout);
  ~ConnectionRegistry();  // Release
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  void Serve(UniqueFd socket, const Endpoint& peer) noexcept;
  std::size_t Live() const;
  // No connection thread is left.
  bool Idle() const;
  // Waits until a connection ends (its descriptor is free), `most` passes, or Wake.
  void WaitForAnEnd(std::chrono::milliseconds most);
  // Ends every wait of WaitForAnEnd, now and later.
  void Wake();
  void Release();

 private:
  // A connection thread's body: it owns the connection, and its end (the thread's,
  // or at once when no thread could be made) takes it out of the registry.
  class Served {
   public:
    Served(ConnectionRegistry& registry, std::unique_ptr<Connection> connection,
           std::string peer) noexcept;
    Served(Served&&) noexcept = default;
    Served& operator=(Served&&) = delete;
    ~Served();
    void operator()();

   private:
    ConnectionRegistry* registry_;
    std::unique_ptr<Connection> connection_;
    std::string peer_;
  };
  void Forget(std::unique_ptr<Connection> connection) noexcept;

  const ConnectionServices& services_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  std::condition_variable all_ended_;
  std::condition_variable connection_ended_;
  bool woken_ = false;
  std::uint64_t ended_ = 0;  // connections ended so far
  std::unordered_set<Connection*> live_;
  std::size_t threads_ = 0;
};

}  // namespace orvane
