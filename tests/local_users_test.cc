// Local users: parsing of the setting, the refusal lines that name a uid, and the
// running server refusing a peer on this host whose socket belongs to a user not
// served (closed unread, nothing run), whatever the address setting says.
#include "server/local_users.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/start_error.h"
#include "server/command_table.h"
#include "server/refusal_log.h"
#include "tests/support/case_name.h"
#include "tests/support/peer_service_test.h"

namespace orvane {
namespace {

using testing::kNobody;
using testing::RawPeer;

// Parsing ------------------------------------------------------------------------

constexpr uid_t kCloudUser = 1000;
constexpr uid_t kHighest = 4294967294u;  // one below the "no user" value

struct ParseCase {
  const char* setting;
  const char* bad_entry;  // nullptr: the setting is valid
  // Both lists are read only when the setting is valid. Uid 0 is checked for every valid setting,
  // so no row needs to name it.
  std::vector<uid_t> admitted;
  std::vector<uid_t> refused;
};

// GoogleTest finds this by argument type when it prints a parameter. The setting is shown as a
// quoted literal, so tabs and blanks in it stay visible in a failure.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.setting); }

class LocalUsersParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LocalUsersParseTest, AdmitsRootAndExactlyTheUsersNamed) {
  const auto& c = GetParam();
  if (c.bad_entry != nullptr) {
    // Only StartError is caught: any other exception leaves the body and fails the test.
    // ADD_FAILURE does not throw, so an accepted setting is reported and the test still ends at
    // the return below.
    try {
      LocalUsers::Parse(c.setting);
      ADD_FAILURE() << "accepted: " << c.setting;
    } catch (const StartError& failure) {
      // The whole message is compared, so the entry blamed must be the right one: "nobody,
      // ghost-user-x" has to end in ghost-user-x, not in the full setting.
      EXPECT_EQ(std::string(failure.what()),
                std::string("Invalid ORVANE_LOCAL_USERS entry: ") + c.bad_entry);
    }
    return;
  }
  const LocalUsers users = LocalUsers::Parse(c.setting);
  EXPECT_TRUE(users.Admits(0));
  for (uid_t uid : c.admitted) EXPECT_TRUE(users.Admits(uid)) << uid;
  for (uid_t uid : c.refused) EXPECT_FALSE(users.Admits(uid)) << uid;
}

// Commas, blanks and tabs separate entries and empty ones are dropped: "\t1000 ,, nobody 42,"
// gives 1000, nobody and 42. A semicolon does not separate, so "nobody;1000" is one bad entry. The
// word any is valid only as the sole entry, whether it comes first or last. Rows with "nobody"
// need a host whose user database gives that name the uid kNobody.
INSTANTIATE_TEST_SUITE_P(
    Settings, LocalUsersParseTest,
    ::testing::Values(
        // No entry: root only.
        ParseCase{"", nullptr, {}, {kNobody, kCloudUser, 1}},
        ParseCase{" ,\t, ", nullptr, {}, {kNobody, kCloudUser}},
        ParseCase{"root", nullptr, {}, {kNobody, kCloudUser}},
        ParseCase{"0", nullptr, {}, {kNobody}},
        // Names and numbers, mixed and separated in every way.
        ParseCase{"nobody", nullptr, {kNobody}, {kCloudUser, kNobody - 1}},
        ParseCase{"65534", nullptr, {kNobody}, {kCloudUser}},
        ParseCase{"1000", nullptr, {kCloudUser}, {kNobody, 1001, 100}},
        ParseCase{"nobody,1000", nullptr, {kNobody, kCloudUser}, {999}},
        ParseCase{"\t1000 ,, nobody 42,", nullptr, {kNobody, kCloudUser, 42}, {43}},
        ParseCase{"4294967294", nullptr, {kHighest}, {kNobody}},
        ParseCase{"007", nullptr, {7}, {0007 + 1}},
        // Everyone.
        ParseCase{"any", nullptr, {kNobody, kCloudUser, 1, kHighest}, {}},
        ParseCase{" any ", nullptr, {kNobody}, {}},
        // Malformed: the first bad entry is named.
        ParseCase{"no-such-user-here", "no-such-user-here", {}, {}},
        ParseCase{"nobody, ghost-user-x", "ghost-user-x", {}, {}},
        ParseCase{"any, 1000", "any", {}, {}},
        ParseCase{"nobody any", "any", {}, {}},
        ParseCase{"any any", "any", {}, {}},
        ParseCase{"ANY", "ANY", {}, {}},
        ParseCase{"-1", "-1", {}, {}},
        ParseCase{"+5", "+5", {}, {}},
        ParseCase{"12x", "12x", {}, {}},
        ParseCase{"0x10", "0x10", {}, {}},
        ParseCase{"4294967295", "4294967295", {}, {}},  // the "no user" value
        ParseCase{"4294967296", "4294967296", {}, {}},
        ParseCase{"nobody;1000", "nobody;1000", {}, {}}),
    testing::NameBy<&ParseCase::setting>());

// Refusal lines ------------------------------------------------------------------

TEST(LocalUserRefusalLineTest, NamesTheUidOrSaysTheOwnerWasNotFound) {
  std::vector<std::string> lines;
  // Time moves only when the test changes this variable. The log's clock below captures it by
  // reference, so it must outlive the log.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  RefusalLog log(
      [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      },
      [&] { return now; });
  // in_addr holds its address in network byte order, hence htonl; without it a little-endian host
  // would print 1.0.0.127.
  in_addr loopback{htonl(INADDR_LOOPBACK)};

  log.RefusedUser(loopback, kNobody);
  log.RefusedUser(loopback, std::nullopt);  // within the interval: counted
  log.Refused(loopback);                    // one limit for every refusal
  // Exactly one interval later, not a moment more: the limit has to be over at the boundary
  // itself.
  now += RefusalLog::kInterval;
  log.RefusedUser(loopback, std::nullopt);

  // Four refusals give two lines. The first is written at once, the next two are only counted, and
  // the fourth is written with that count of 2 at its end.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "orvane-proxy: refused connection from 127.0.0.1 uid 65534 "
            "(not allowed; add it to ORVANE_LOCAL_USERS)");
  EXPECT_EQ(lines[1],
            "orvane-proxy: refused connection from 127.0.0.1 (owner of its socket not found; "
            "only root and ORVANE_LOCAL_USERS are served); 2 more refusals not shown");
}

// The running server -------------------------------------------------------------

// Requests the recording commands ran.
std::string UidRefusalLine(const std::string& address) {
  // The text has no count of refusals not shown, so it matches only a line written while none were
  // held back.
  return "orvane-proxy: refused connection from " + address +
         " uid 65534 (not allowed; add it to ORVANE_LOCAL_USERS)";
}

using LocalUserServiceTest = testing::PeerServiceTest;

struct LocalPeerCase {
  const char* name;
  const char* allow;        // ORVANE_ALLOW
  const char* local_users;  // ORVANE_LOCAL_USERS
  // Concerns nobody alone; root is expected to be served in every row.
  bool nobody_served;
};

void PrintTo(const LocalPeerCase& c, std::ostream* os) {
  *os << "allow=" << ::testing::PrintToString(c.allow)
      << " local_users=" << ::testing::PrintToString(c.local_users);
}

class LocalPeerSettingTest : public LocalUserServiceTest,
                             public ::testing::WithParamInterface<LocalPeerCase> {};

TEST_P(LocalPeerSettingTest, ServesRootAndNobodyOnlyWhenListed) {
  const auto& c = GetParam();
  auto service = Start(PeerCheck::Parse(c.allow), LocalUsers::Parse(c.local_users));

  // Nobody connects before root, so that a refusal can be checked against a run count of zero and
  // against the first line logged.
  auto nobody = ConnectAsNobody(service->port());
  if (c.nobody_served) {
    EXPECT_TRUE(Served(*nobody));
    EXPECT_EQ(Runs(), 1);
  } else {
    EXPECT_TRUE(Refused(*nobody));
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(lines_.First(), UidRefusalLine("127.0.0.1"));
  }

  // Opened by the test process itself, so with an empty user list this holds only when the tests
  // run as root. It also shows that refusing one peer leaves the server ready for the next.
  RawPeer root(service->port());
  EXPECT_TRUE(Served(root));
  // The count covers the whole test: nobody's request, if it was served, plus root's.
  EXPECT_EQ(Runs(), c.nobody_served ? 2 : 1);
}

// The address and user settings vary independently. "EveryAddress" admits any address and still
// refuses nobody, while "ProtectedNobodyByUid" lists no address and serves nobody, so for a local
// peer the user list alone decides.
INSTANTIATE_TEST_SUITE_P(
    Settings, LocalPeerSettingTest,
    ::testing::Values(LocalPeerCase{"Protected", "", "", false},
                      LocalPeerCase{"ProtectedOtherUserListed", "", "1000, root", false},
                      LocalPeerCase{"ProtectedNobodyByUid", "", "65534", true},
                      LocalPeerCase{"ProtectedNobodyByName", "", "1000 nobody", true},
                      LocalPeerCase{"ProtectedAnyUser", "", "any", true},
                      LocalPeerCase{"LoopbackListed", "10.0.0.5, 127.0.0.1", "", false},
                      LocalPeerCase{"LoopbackListedNobodyListed", "127.0.0.1", "nobody", true},
                      LocalPeerCase{"EveryAddress", "any", "", false},
                      LocalPeerCase{"EveryAddressAnyUser", "any", "any", true}),
    testing::CaseName());

// This host reaching one of its own non-loopback addresses, and a real outside
// peer in a network namespace.
using LocalUserLinkTest = testing::PeerLinkTest;

TEST_F(LocalUserLinkTest, PeerAtTheHostsOwnAddressIsALocalPeer) {
  auto service = Start(PeerCheck());
  auto nobody = ConnectAsNobody(service->port(), link_.host_address().c_str());
  EXPECT_TRUE(Refused(*nobody));
  // The line names the address the peer connected from, here the host's end of the link and not
  // 127.0.0.1.
  EXPECT_EQ(lines_.First(), UidRefusalLine(link_.host_address()));

  RawPeer root(service->port(), link_.host_address().c_str());
  EXPECT_TRUE(Served(root));
  EXPECT_EQ(Runs(), 1);
}

TEST_F(LocalUserLinkTest, OutsidePeerIsCheckedByAddressOnly) {
  // Its socket lives in another network namespace, out of the lookup's sight: an
  // owner check would refuse it.
  auto service = Start(PeerCheck::Parse("any"));
  // Declared outside the lambda so that the connection outlives RunInside. A socket stays in the
  // network namespace it was created in, so the peer remains an outside one when it is used below.
  std::unique_ptr<RawPeer> outsider;
  link_.RunInside([&] { outsider = ConnectAsNobody(service->port(), link_.host_address().c_str()); });
  // The peer runs as nobody and no user is listed, so being served shows that its uid played no
  // part.
  EXPECT_TRUE(Served(*outsider));
  EXPECT_EQ(Runs(), 1);
}

}  // namespace
}  // namespace orvane
