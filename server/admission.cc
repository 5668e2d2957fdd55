// The admission decision; see admission.h.
#include "server/admission.h"

namespace orvane {

namespace {

enum class Where { kThisHost, kElsewhere, kUnknown };

// The kernel drops packets from outside that carry a loopback or local source
// address, so either match means the peer runs on this host.
bool AddressSaysThisHost(const AdmissionFacts& facts) {
  return facts.peer.address.IsLoopback() || facts.peer.address == facts.local.address;
}

// The socket's own record first: a socket found in this namespace is local whatever
// the routing table says (its address may have gone between connect and accept).
Where PeerIsWhere(const AdmissionFacts& facts) {
  if (AddressSaysThisHost(facts)) return Where::kThisHost;
  switch (facts.socket) {
    case PeerSocket::kOpen:
    case PeerSocket::kRemnant:
      return Where::kThisHost;
    case PeerSocket::kFailed:
      return Where::kUnknown;
    case PeerSocket::kAbsent:
    case PeerSocket::kNotAsked:
      break;
  }
  switch (facts.route) {
    case PeerRoute::kThisHost:
      return Where::kThisHost;
    case PeerRoute::kElsewhere:
      return Where::kElsewhere;
    case PeerRoute::kFailed:
    case PeerRoute::kNotAsked:
      break;
  }
  return Where::kUnknown;
}

}  // namespace

bool NeedsSocketLookup(const AdmissionRules& rules) {
  return rules.peers.ServesOnlyThisHost() || !rules.local_users.AdmitsEveryone();
}

bool NeedsRouteLookup(const AdmissionRules& rules, const AdmissionFacts& facts) {
  return NeedsSocketLookup(rules) && facts.socket == PeerSocket::kAbsent &&
         !AddressSaysThisHost(facts);
}

std::optional<Refusal> Decide(const AdmissionFacts& facts, const AdmissionRules& rules) {
  Refusal refusal;
  refusal.peer = facts.peer.address;
  const bool owner_checked = !rules.local_users.AdmitsEveryone();
  const Where where = NeedsSocketLookup(rules) ? PeerIsWhere(facts) : Where::kElsewhere;
  if (rules.peers.ServesOnlyThisHost()) {
    if (where != Where::kThisHost) return refusal;
  } else if (!rules.peers.Admits(facts.peer.address, false)) {
    return refusal;
  }
  if (owner_checked && where != Where::kElsewhere) {
    refusal.reason = Refusal::Reason::kUser;
    if (facts.socket == PeerSocket::kOpen) refusal.owner = facts.owner;
    if (!refusal.owner || !rules.local_users.Admits(*refusal.owner)) return refusal;
  }
  if (rules.max_connections != 0 && facts.live_connections >= rules.max_connections) {
    refusal.reason = Refusal::Reason::kOverLimit;
    refusal.limit = rules.max_connections;
    return refusal;
  }
  return std::nullopt;
}

}  // namespace orvane
