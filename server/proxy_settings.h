// ProxySettings: the operator's settings of one server, read once by app/ and passed
// down as plain values. ProxyHandIns: what a test hands the server's parts in place
// of their defaults (command table, descriptor, silence, clocks, probe). No behaviour here.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "fsops/wait_sense.h"
#include "fsops/roots.h"
#include "server/command_log.h"
#include "server/command_table.h"
#include "server/connection_limits.h"
#include "server/ip_address.h"
#include "server/line_interval.h"
#include "server/local_users.h"
#include "server/peer_check.h"
#include "server/refusal_hold.h"

namespace orvane {

struct ProxySettings {
  // Where to listen; empty: 0.0.0.0 on the constructor's port. A port of 0 here
  // asks the system for a free one.
  std::vector<Endpoint> listen;
  PeerCheck peers;              // default: protected mode, peers on this host only
  LocalUsers local_users = {};  // default: a peer on this host is served only as root
  ConnectionLimits limits = {};  // default: no limit on connections, no timeout
  Roots roots;                   // default: unconfined
  bool read_only = false;
  LogLevel log = LogLevel::kOff;
  // Standard error is the journal's stream: each line carries its priority ("<4>").
  bool journal = false;
  bool read_ahead = true;
};

struct ProxyHandIns {
  CommandTable commands = ShippedCommands();  // borrowed: must outlive the server
  int log_fd = STDERR_FILENO;  // where every standard-error line goes
  LineInterval::Sink refusal_lines = {};  // empty: through the writer on log_fd
  // How long a refused connection may stay silent before its line is reported.
  std::chrono::milliseconds refused_silence = RefusalHold::kSilence;
  LineInterval::Clock clock = {};  // the rate limits' clock; empty: steady_clock
  // Non-zero: each connection's timeout instead of settings.limits.timeout.
  std::chrono::milliseconds connection_timeout{0};
  WaitSense wait_sense = {};  // how listings sense waiting on storage; default: this thread's times
};

}  // namespace orvane
