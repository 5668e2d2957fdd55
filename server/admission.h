// Admission: one pure decision per accepted connection, from facts the listener
// gathered (the two ends, what socket diagnostics and the route lookup said, the
// live count) and the operator's rules. A lookup that failed never admits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "server/ip_address.h"
#include "server/local_users.h"
#include "server/peer_check.h"
#include "server/refusal_hold.h"

namespace orvane {

// What socket diagnostics said of the peer's socket in this network namespace.
enum class PeerSocket {
  kOpen,      // found, still open in a process: owner holds its uid
  kRemnant,   // found, but no process holds it (closed, TIME_WAIT): no owner to trust
  kAbsent,    // no such socket here: the peer is elsewhere, or its address says
  kFailed,    // the kernel could not be asked or gave no clear answer
  kNotAsked,  // the rules needed no answer
};

// What the route lookup said of the peer's address.
enum class PeerRoute { kThisHost, kElsewhere, kFailed, kNotAsked };

struct AdmissionFacts {
  Endpoint peer;
  Endpoint local;  // the address the peer reached
  PeerSocket socket = PeerSocket::kNotAsked;
  std::optional<uid_t> owner;  // kOpen only
  PeerRoute route = PeerRoute::kNotAsked;
  std::size_t live_connections = 0;
};

struct AdmissionRules {
  PeerCheck peers;
  LocalUsers local_users;
  std::size_t max_connections = 0;  // 0: no limit
};

// Whether the listener must ask socket diagnostics (always first) and, when the
// socket is absent and the address alone does not settle it, the route lookup.
bool NeedsSocketLookup(const AdmissionRules& rules);
bool NeedsRouteLookup(const AdmissionRules& rules, const AdmissionFacts& facts);

// Nothing when the connection is admitted, else why it is refused. The peer is on
// this host when its socket was found here, or its address is loopback, the very
// address it reached, or routed to this host; a failed lookup leaves that unknown,
// which refuses the peer wherever the answer matters.
std::optional<Refusal> Decide(const AdmissionFacts& facts, const AdmissionRules& rules);

}  // namespace orvane
