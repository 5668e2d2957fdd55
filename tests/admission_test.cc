// The admission decision as one table of facts: every lookup answer, failures
// included, under each mode of the rules. No case with a failed lookup admits.
#include "server/admission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

// Feeds made-up facts to Decide and to the two predicates that say which lookups are needed, with
// no socket or kernel query involved. Each table row holds the rules, the two addresses, the
// lookup answers and the outcome expected, and one test runs them all. Another crosses rules and
// peers with failed lookups, and two more cover the connection limit and the order of lookups.
// Rules builds its input through the parsers of the real settings, and Outcome folds an optional
// Refusal into one comparable value.
Endpoint At(const char* text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // EXPECT because gtest's ASSERT macros work only in functions returning void; a bad literal
  // fails the test and leaves the address at 0.0.0.0.
  EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1) << text;
  return address;
}

// The default limit of 0 must not refuse anyone: the table's rows all run with it, and many expect
// admission.
AdmissionRules Rules(const char* allow, const char* local_users, std::size_t limit = 0) {
  return AdmissionRules{PeerCheck::Parse(allow), LocalUsers::Parse(local_users), limit};
}

// One value for both kinds of result, no refusal or one of the three reasons, so a row states its
// outcome in a single field.
enum class Expect { kAdmit, kAddress, kUser, kOverLimit };

struct Case {
  const char* name;
  const char* allow;
  const char* local_users;
  const char* peer;
  const char* local;
  PeerSocket socket;
  std::optional<uid_t> owner;
  PeerRoute route;
  Expect expect;
  // The owner the refusal must carry, as opposed to the one the lookup found. UnlistedOnThisHost
  // finds uid 0 but is refused for its address, so no owner is reported.
  std::optional<uid_t> reported_owner = std::nullopt;
};

// EveryoneListedUser expects the name "nobody" to admit this uid, so the two must agree on the
// machine that runs the test.
constexpr uid_t kNobody = 65534;
constexpr auto kOpen = PeerSocket::kOpen;
constexpr auto kRemnant = PeerSocket::kRemnant;
constexpr auto kAbsent = PeerSocket::kAbsent;
constexpr auto kDiagFailed = PeerSocket::kFailed;
// Not asked differs from failed: rows with this value are admitted because their rules need no
// lookup, while each row with kDiagFailed is refused.
constexpr auto kNoDiag = PeerSocket::kNotAsked;
constexpr auto kLocalRoute = PeerRoute::kThisHost;
constexpr auto kElsewhere = PeerRoute::kElsewhere;
constexpr auto kRouteFailed = PeerRoute::kFailed;
constexpr auto kNoRoute = PeerRoute::kNotAsked;
constexpr const char* kListed = "10.9.0.0/16, 127.0.0.1";

// The expected reason shows which check refused. ListedRemote is absent here and routed elsewhere,
// so it has no local owner to check and gets in; the same peer with a failed route might be a
// local user and ends as kUser. In protected mode an unproven location is kAddress, but a loopback
// peer is on this host by its address, so there the missing owner gives kUser.
// HostSocketFoundAddressGone needs no route: the open socket found already proves the peer is
// local.
const Case kCases[] = {
    // Protected mode: only peers on this host, root only by default.
    {"LoopbackRoot", "", "", "127.0.0.1", "127.0.0.1", kOpen, 0, kNoRoute, Expect::kAdmit},
    {"LoopbackNobody", "", "", "127.0.0.1", "127.0.0.1", kOpen, kNobody, kNoRoute, Expect::kUser, kNobody},
    {"LoopbackDiagFailed", "", "", "127.0.0.1", "127.0.0.1", kDiagFailed, {}, kNoRoute, Expect::kUser},
    {"LoopbackRemnant", "", "", "127.0.0.1", "127.0.0.1", kRemnant, {}, kNoRoute, Expect::kUser},
    {"LoopbackAbsent", "", "", "127.0.0.1", "127.0.0.1", kAbsent, {}, kNoRoute, Expect::kUser},
    {"SelfAddressAbsent", "", "any", "10.9.0.7", "10.9.0.7", kAbsent, {}, kNoRoute, Expect::kAdmit},
    {"RemoteRouteFailedAnyUser", "", "any", "192.0.2.7", "192.0.2.1", kAbsent, {}, kRouteFailed, Expect::kAddress},
    {"RemoteRouteFailedRoot", "", "", "192.0.2.7", "192.0.2.1", kAbsent, {}, kRouteFailed, Expect::kAddress},
    {"RemoteDiagFailedAnyUser", "", "any", "192.0.2.7", "192.0.2.1", kDiagFailed, {}, kNoRoute, Expect::kAddress},
    {"RemoteElsewhere", "", "any", "192.0.2.7", "192.0.2.1", kAbsent, {}, kElsewhere, Expect::kAddress},
    {"HostAddressRouted", "", "any", "10.9.0.2", "10.9.0.1", kAbsent, {}, kLocalRoute, Expect::kAdmit},
    {"HostSocketFoundAddressGone", "", "any", "10.9.0.2", "10.9.0.1", kOpen, kNobody, kNoRoute, Expect::kAdmit},
    // A list: the address decides who may come; a peer on this host has its owner checked.
    {"ListedSourceAddressGone", kListed, "", "10.9.0.2", "10.9.0.1", kOpen, kNobody, kNoRoute, Expect::kUser, kNobody},
    {"ListedHostRoot", kListed, "", "10.9.0.2", "10.9.0.1", kOpen, 0, kNoRoute, Expect::kAdmit},
    {"ListedRemote", kListed, "", "10.9.5.5", "10.9.0.1", kAbsent, {}, kElsewhere, Expect::kAdmit},
    {"ListedRemoteRouteFailed", kListed, "", "10.9.5.5", "10.9.0.1", kAbsent, {}, kRouteFailed, Expect::kUser},
    {"ListedRemoteDiagFailed", kListed, "", "10.9.5.5", "10.9.0.1", kDiagFailed, {}, kNoRoute, Expect::kUser},
    {"ListedRemoteRemnant", kListed, "", "10.9.5.5", "10.9.0.1", kRemnant, {}, kNoRoute, Expect::kUser},
    {"ListedAnyUserNotAsked", kListed, "any", "10.9.5.5", "10.9.0.1", kNoDiag, {}, kNoRoute, Expect::kAdmit},
    {"Unlisted", kListed, "", "192.0.2.7", "192.0.2.1", kAbsent, {}, kElsewhere, Expect::kAddress},
    {"UnlistedOnThisHost", kListed, "", "192.0.2.7", "192.0.2.1", kOpen, 0, kNoRoute, Expect::kAddress},
    // Everyone: only the owner check of a peer on this host remains.
    {"EveryoneAnyUser", "any", "any", "192.0.2.7", "192.0.2.1", kNoDiag, {}, kNoRoute, Expect::kAdmit},
    {"EveryoneRemote", "any", "", "192.0.2.7", "192.0.2.1", kAbsent, {}, kElsewhere, Expect::kAdmit},
    {"EveryoneRouteFailed", "any", "", "192.0.2.7", "192.0.2.1", kAbsent, {}, kRouteFailed, Expect::kUser},
    {"EveryoneDiagFailed", "any", "", "192.0.2.7", "192.0.2.1", kDiagFailed, {}, kNoRoute, Expect::kUser},
    {"EveryoneLocalNobody", "any", "", "127.0.0.1", "127.0.0.1", kOpen, kNobody, kNoRoute, Expect::kUser, kNobody},
    {"EveryoneListedUser", "any", "nobody", "127.0.0.1", "127.0.0.1", kOpen, kNobody, kNoRoute, Expect::kAdmit},
};

Expect Outcome(const std::optional<Refusal>& refusal) {
  if (!refusal) return Expect::kAdmit;
  // No default label, so a compiler that checks switches over enums can point out a reason added
  // later and not mapped here.
  switch (refusal->reason) {
    case Refusal::Reason::kAddress:
      return Expect::kAddress;
    case Refusal::Reason::kUser:
      return Expect::kUser;
    case Refusal::Reason::kOverLimit:
      return Expect::kOverLimit;
  }
  return Expect::kAdmit;
}

TEST(Admission, DecidesEachRowOfFacts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AdmissionFacts facts;
    facts.peer = At(c.peer, 40000);
    facts.local = At(c.local, 4532);
    facts.socket = c.socket;
    facts.owner = c.owner;
    facts.route = c.route;
    const std::optional<Refusal> refusal = Decide(facts, Rules(c.allow, c.local_users));
    EXPECT_EQ(Outcome(refusal), c.expect);
    // EXPECT_EQ does not end the test, so a row wrongly admitted would otherwise go on to
    // dereference an empty optional.
    if (!refusal) continue;
    EXPECT_EQ(refusal->peer, facts.peer.address);
    EXPECT_EQ(refusal->owner, c.reported_owner);
  }
}

// Runs 3 * 2 * 3 = 18 combinations with two failures each. Refusal alone is checked, since the
// reason varies with the rules.
TEST(Admission, NoFailedLookupAdmitsUnderAnyRules) {
  const char* allows[] = {"", kListed, "any"};
  // "any" is left out: with a list or "any" as the allow setting it needs no lookup, so a failed
  // one would not matter.
  const char* users[] = {"", "nobody"};
  const char* peers[] = {"127.0.0.1", "10.9.0.2", "192.0.2.7"};
  for (const char* allow : allows) {
    for (const char* local_users : users) {
      for (const char* peer : peers) {
        SCOPED_TRACE(std::string(allow) + " / " + local_users + " / " + peer);
        AdmissionFacts facts;
        facts.peer = At(peer, 40000);
        facts.local = At("10.9.0.1", 4532);
        facts.socket = PeerSocket::kFailed;
        EXPECT_TRUE(Decide(facts, Rules(allow, local_users)).has_value());
        // An absent socket hands the question on to the route, so this pair covers a failure in
        // the second step.
        facts.socket = PeerSocket::kAbsent;
        facts.route = PeerRoute::kFailed;
        EXPECT_TRUE(Decide(facts, Rules(allow, local_users)).has_value());
      }
    }
  }
}

// The facts are those of the LoopbackRoot row, which is admitted, so the limit alone can refuse
// here. Under a limit of 2, one live connection still lets the peer in and two do not: the count
// must be below the limit.
TEST(Admission, RefusesBeyondTheConnectionLimit) {
  AdmissionFacts facts;
  facts.peer = At("127.0.0.1", 40000);
  facts.local = At("127.0.0.1", 4532);
  facts.socket = PeerSocket::kOpen;
  facts.owner = 0;
  facts.live_connections = 1;
  EXPECT_FALSE(Decide(facts, Rules("", "", 2)).has_value());
  facts.live_connections = 2;
  const std::optional<Refusal> refusal = Decide(facts, Rules("", "", 2));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->reason, Refusal::Reason::kOverLimit);
  EXPECT_EQ(refusal->limit, 2u);
}

TEST(Admission, AsksTheSocketFirstAndTheRouteOnlyWhenItMatters) {
  AdmissionFacts facts;
  facts.peer = At("192.0.2.7", 40000);
  facts.local = At("192.0.2.1", 4532);
  // With "any" users there is no owner to check, and "any" or a list decides by address alone.
  // Protected mode still needs the socket, to learn whether the peer is on this host.
  EXPECT_FALSE(NeedsSocketLookup(Rules("any", "any")));
  EXPECT_FALSE(NeedsSocketLookup(Rules(kListed, "any")));
  EXPECT_TRUE(NeedsSocketLookup(Rules("", "any")));
  EXPECT_TRUE(NeedsSocketLookup(Rules("any", "")));
  facts.socket = PeerSocket::kOpen;
  // The route is worth asking only after kAbsent: an open socket has already placed the peer here,
  // and a failed lookup refuses whatever the route says.
  EXPECT_FALSE(NeedsRouteLookup(Rules("", ""), facts));
  facts.socket = PeerSocket::kFailed;
  EXPECT_FALSE(NeedsRouteLookup(Rules("", ""), facts));
  facts.socket = PeerSocket::kAbsent;
  EXPECT_TRUE(NeedsRouteLookup(Rules("", ""), facts));
  facts.peer = At("127.0.0.1", 40000);
  // The socket is still kAbsent, so it is the loopback address that makes the route unnecessary.
  EXPECT_FALSE(NeedsRouteLookup(Rules("", ""), facts));
}

}  // namespace
}  // namespace orvane
