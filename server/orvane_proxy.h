// TOrvaneProxy: the TCP server. Construction returns a server that is listening on
// 0.0.0.0:port, or on each address of settings.listen instead, with its listener
// thread running, or throws StartError with the console message and leaves nothing
// behind. Peers are IPv4 or IPv6 alike (a v4-mapped one counts as IPv4). Each
// accepted connection that the peer check, the owner check (for a peer on this host)
// and the connection limit admit is served by HandleConnection on a thread of its own. A refused one is never read
// from: it waits on the listener's poll until it sends a byte or stays silent for
// the silence (then its line is reported, rate-limited) or ends first (then it is
// closed without a line); at most RefusalHold::kMaxHeld wait, and one beyond them
// is closed at once and only counted. When accept runs out of descriptors or
// memory, waiting peers stay queued while the listener pauses until a connection
// ends or its next 250 ms step; that too is reported (rate-limited). Release (also
// run by the destructor) stops the listener, closes the refused connections still
// waiting, shuts every live connection down and waits until every connection
// thread has ended, then stops the helper pool (never waiting for a read-ahead).
// The server owns what its connections share: the helper pool, the read-ahead,
// the roots, the command record, the registry of live connections and the one
// writer every standard-error line goes through.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fsops/helper_pool.h"
#include "fsops/read_ahead.h"
#include "fsops/roots.h"
#include "base/unique_fd.h"
#include "server/command_log.h"
#include "server/accept_shortage.h"
#include "server/command_table.h"
#include "server/connection.h"
#include "server/connection_limits.h"
#include "server/error_writer.h"
#include "server/handle_connection.h"
#include "server/host_address.h"
#include "server/ip_address.h"
#include "server/local_users.h"
#include "server/peer_check.h"
#include "server/refusal_hold.h"
#include "server/refusal_log.h"
#include "server/socket_owner.h"

namespace orvane {

struct ProxySettings {
  // Where to listen; empty: 0.0.0.0 on the constructor's port. A port of 0 here
  // asks the system for a free one (tests).
  std::vector<Endpoint> listen;
  PeerCheck peers;  // default: protected mode, peers on this host only
  CommandTable commands = ShippedCommands();
  RefusalLog::Sink refusal_lines = {};  // empty: the standard-error lines (log_fd)
  LocalUsers local_users = {};  // default: a peer on this host is served only as root
  ConnectionLimits limits = {};  // default: no limit on connections, no timeout
  // How long a refused connection may stay silent before its line is reported.
  std::chrono::milliseconds refused_silence = RefusalHold::kSilence;
  Roots roots;                          // default: unconfined
  bool read_only = false;
  LogLevel log = LogLevel::kOff;
  // Where the standard-error lines go, one at a time: the command record, the
  // accept-shortage lines and, unless refusal_lines is given, the refusal lines.
  int log_fd = 2;
  bool read_ahead = true;
  WaitSense wait_sense = {};  // how listings sense waiting on storage (tests hand in their own)
};

class TOrvaneProxy {
 public:
  static constexpr std::uint16_t kDefaultPort = 4532;
  static constexpr int kListenQueue = 15;
  static constexpr int kListenerWakeMs = 250;

  // Port 0 asks the system for a free port (tests); Port() tells which. The port
  // is that of the default listener, unused when settings.listen names addresses.
  explicit TOrvaneProxy(std::uint16_t port = kDefaultPort, ProxySettings settings = {});
  ~TOrvaneProxy();
  TOrvaneProxy(const TOrvaneProxy&) = delete;
  TOrvaneProxy& operator=(const TOrvaneProxy&) = delete;

  void Release();
  // The port of the first listening socket; Ports() has one per socket, in order.
  std::uint16_t Port() const { return ports_.front(); }
  const std::vector<std::uint16_t>& Ports() const { return ports_; }
  std::size_t LiveConnections();

 private:
  void ListenLoop();
  // Lines for the refused connections that sent a byte or stayed silent long enough.
  void SettleRefused() noexcept;
  void AcceptOne(int listening);
  // Rests the listener after a failed accept left the peer queued, until a
  // connection ends (and frees its descriptor), the next step, or release.
  void WaitForFreedResources();
  // A refusal count that cannot be reported must not end the listener.
  void TickRefusals() noexcept;
  // Why the connection is refused, or nothing when it is admitted: its address, then
  // for a peer on this host the owner of its socket, then the connection limit.
  std::optional<Refusal> Screen(const UniqueFd& socket, const Endpoint& peer);
  // Holds a refused socket, unread, until it shows whether it asked for anything.
  void Refuse(UniqueFd socket, const Refusal& refusal) noexcept;
  // When the listener idles with no connection left, returns freed heap memory.
  void ReturnIdleMemory();
  void Admit(UniqueFd socket, const Endpoint& peer);

  // A connection thread's body: it owns the connection, and its end (the thread's,
  // or at once when no thread could be made) takes the connection out of the
  // registry and closes it.
  class ServedConnection {
   public:
    ServedConnection(TOrvaneProxy& server, std::unique_ptr<Connection> connection,
                     std::string peer) noexcept;
    ServedConnection(ServedConnection&&) noexcept = default;
    ServedConnection& operator=(ServedConnection&&) = delete;
    ~ServedConnection();
    void operator()();

   private:
    TOrvaneProxy* server_;
    std::unique_ptr<Connection> connection_;
    std::string peer_;
  };
  void Forget(std::unique_ptr<Connection> connection) noexcept;

  const ProxySettings settings_;
  const ErrorWriter errors_;  // before everything that reports through it
  HelperPool pool_;
  ReadAhead read_ahead_;
  const CommandLog log_;
  ConnectionServices services_;
  std::vector<UniqueFd> listen_fds_;
  std::vector<std::uint16_t> ports_;
  pthread_t listener_{};
  bool listener_running_ = false;
  std::atomic<bool> stopping_{false};
  RefusalLog refusals_;        // listener thread only
  RefusalHold refused_;        // listener thread only
  HostAddressLookup host_addresses_;  // listener thread only
  SocketOwnerLookup owners_;          // listener thread only
  std::vector<pollfd> ready_;  // listener thread only: its poll set, listening sockets first
  AcceptShortageLog shortages_;  // listener thread only
  bool trim_pending_ = false;  // listener thread only: connections served since the last trim

  // Live-connection registry, under mutex_: the listener adds a connection when it
  // admits it and reads the registry (the connection limit, the idle trim, the pause
  // at a shortage); a connection's body takes it out when it ends; release
  // interrupts every member and waits for threads_ to reach 0.
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::condition_variable connection_ended_;  // wakes a listener paused at a shortage
  std::uint64_t ended_ = 0;                   // connections ended so far
  std::unordered_set<Connection*> live_;
  std::size_t threads_ = 0;
};

}  // namespace orvane
