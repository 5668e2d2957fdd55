// TOrvaneProxy: the TCP server. Construction returns a server that is listening on
// 0.0.0.0:port with its listener thread running, or throws StartError with the
// console message and leaves nothing behind. Each accepted connection that the peer
// check admits is served by HandleConnection on a thread of its own, without limit;
// a refused one is closed unread and reported (rate-limited). When accept runs out
// of descriptors or memory, waiting peers stay queued while the listener pauses
// until a connection ends or its next 250 ms step; that too is reported
// (rate-limited). Release (also run by the destructor) stops the listener, shuts
// every live connection down and waits until every connection thread has ended,
// then stops the listing pool and the read-ahead's I/O threads. The server owns what
// its connections share: the listing pool, the read-ahead pool, the roots, the command
// record and the registry of live connections.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include <string>

#include "fsops/listing_pool.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "protocol/unique_fd.h"
#include "server/command_log.h"
#include "server/accept_shortage.h"
#include "server/command_table.h"
#include "server/connection.h"
#include "server/handle_connection.h"
#include "server/local_users.h"
#include "server/peer_check.h"
#include "server/refusal_log.h"

namespace orvane {

struct ProxySettings {
  PeerCheck peers;  // default: protected mode, peers on this host only
  CommandTable commands = ShippedCommands();
  RefusalLog::Sink refusal_lines = {};  // empty: standard error
  LocalUsers local_users = {};  // default: a peer on this host is served only as root
  Roots roots;                          // default: unconfined
  bool read_only = false;
  LogLevel log = LogLevel::kOff;
  int log_fd = 2;  // where the command record goes: standard error
  std::size_t listing_workers = ListingPool::DefaultWorkers();
  std::size_t read_ahead_threads = ReadAheadPool::kDefaultThreads;  // 0: no read-ahead
  bool read_ahead_only_when_cold = true;  // false: after every listing (tests)
};

class TOrvaneProxy {
 public:
  static constexpr std::uint16_t kDefaultPort = 4532;
  static constexpr int kListenQueue = 15;
  static constexpr int kListenerWakeMs = 250;

  // Port 0 asks the system for a free port (tests); Port() tells which.
  explicit TOrvaneProxy(std::uint16_t port = kDefaultPort, ProxySettings settings = {});
  ~TOrvaneProxy();
  TOrvaneProxy(const TOrvaneProxy&) = delete;
  TOrvaneProxy& operator=(const TOrvaneProxy&) = delete;

  void Release();
  std::uint16_t Port() const { return port_; }
  std::size_t LiveConnections();

 private:
  void ListenLoop();
  void AcceptOne();
  // Rests the listener after a failed accept left the peer queued, until a
  // connection ends (and frees its descriptor), the next step, or release.
  void WaitForFreedResources();
  // A refusal count that cannot be reported must not end the listener.
  void TickRefusals() noexcept;
  // Closes a refused socket at once, before anything is read from it, and reports it.
  // A peer on this host must also connect from a socket of root or of a local user.
  bool PassesPeerCheck(UniqueFd& socket, const sockaddr_in& peer);
  // When the listener idles with no connection left, returns freed heap memory.
  void ReturnIdleMemory();
  void Admit(UniqueFd socket, const sockaddr_in& peer);
  void Serve(Connection* connection, const std::string& peer);

  const ProxySettings settings_;
  ListingPool pool_;
  ReadAheadPool read_ahead_;
  const CommandLog log_;
  ConnectionServices services_;
  UniqueFd listen_fd_;
  std::uint16_t port_ = 0;
  pthread_t listener_{};
  bool listener_running_ = false;
  std::atomic<bool> stopping_{false};
  RefusalLog refusals_;        // listener thread only
  AcceptShortageLog shortages_;  // listener thread only
  bool trim_pending_ = false;  // listener thread only: connections served since the last trim

  // Live-connection registry: touched at connect, disconnect and release only.
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::condition_variable connection_ended_;  // wakes a listener paused at a shortage
  std::uint64_t ended_ = 0;                   // connections ended so far
  std::unordered_set<Connection*> live_;
  std::size_t threads_ = 0;
};

}  // namespace orvane
