// Where a peer runs: the host-address lookup against a network namespace of the
// test's own, whose addresses the test adds and removes while the lookup lives; and
// the running server in that namespace, where a peer bound to one address of the
// host connecting to another is a peer on this host like a loopback one: its
// socket's owner is checked whatever ORVANE_ALLOW says, and root is served in
// protected mode.
#include "server/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/in_process_service.h"
#include "tests/support/line_collector.h"
#include "tests/support/net_namespace.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using testing::InProcessService;
using testing::kNobody;
using testing::LineCollector;
using testing::NetNamespace;
using testing::Frame;
using testing::RawPeer;
using testing::SocketOwnerScope;

// Two addresses of the namespace's host, each on its own (a /32 on loopback, so no
// block around it is local too); the second is added once the lookup or the server
// is running.
constexpr const char* kFirst = "10.9.0.1";
constexpr const char* kSecond = "10.9.0.2";

sockaddr_in Address(const std::string& text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &address.sin_addr), 1) << text;
  return address;
}

class HostNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns_.ok()) GTEST_SKIP() << ns_.failure();
    ASSERT_TRUE(ns_.Ip(std::string("addr add ") + kFirst + "/32 dev lo"));
  }

  NetNamespace ns_;
};

// The lookup ------------------------------------------------------------------------

class HostAddressLookupTest : public HostNamespaceTest {
 protected:
  bool OnThisHost(const std::string& peer) {
    PeerRoute answer = PeerRoute::kFailed;
    ns_.RunInside([&] { answer = lookup_->Route(Endpoint(Address(peer)).address); });
    EXPECT_NE(answer, PeerRoute::kFailed) << peer;
    return answer == PeerRoute::kThisHost;
  }

  std::unique_ptr<HostAddressLookup> lookup_;
};

TEST_F(HostAddressLookupTest, AnswersForTheAddressesTheHostHasAtTheTimeOfAsking) {
  ns_.RunInside([&] { lookup_ = std::make_unique<HostAddressLookup>(); });
  // A block routed locally as a whole: every address in it is the host's.
  ASSERT_TRUE(ns_.Ip("route add local 10.10.0.0/16 dev lo"));
  struct Case {
    std::string peer;
    bool on_this_host;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.200.1.2", true},
      {kFirst, true},
      {"10.10.3.4", true},
      {ns_.peer_address(), true},   // the namespace's end of its link
      {ns_.host_address(), false},  // the neighbour at the other end
      {"10.9.0.7", false},          // no route at all
      {"192.0.2.9", false},
      {kSecond, false},
  };
  for (const Case& c : cases) EXPECT_EQ(OnThisHost(c.peer), c.on_this_host) << c.peer;

  ASSERT_TRUE(ns_.Ip(std::string("addr add ") + kSecond + "/32 dev lo"));
  EXPECT_TRUE(OnThisHost(kSecond));
  ASSERT_TRUE(ns_.Ip(std::string("addr del ") + kSecond + "/32 dev lo"));
  EXPECT_FALSE(OnThisHost(kSecond));
  // Many lookups on the one socket, each answered for its own address.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(OnThisHost(kFirst));
    ASSERT_FALSE(OnThisHost("10.9.0.7"));
  }
}

// The running server ----------------------------------------------------------------

struct HostPeerCase {
  const char* name;
  const char* allow;        // ORVANE_ALLOW
  const char* local_users;  // ORVANE_LOCAL_USERS
  bool as_nobody;           // the peer's socket belongs to nobody, else to root
  const char* to;           // the host's address the peer connects to
  bool served;
};

void PrintTo(const HostPeerCase& c, std::ostream* os) { *os << c.name; }

class HostPeerServiceTest : public HostNamespaceTest,
                            public ::testing::WithParamInterface<HostPeerCase> {
 protected:
  void Start(const HostPeerCase& c) {
    ProxySettings settings;
    settings.peers = PeerCheck::Parse(c.allow);
    settings.local_users = LocalUsers::Parse(c.local_users);
    ProxyHandIns hand_ins = testing::WithCommands(agent_.Commands());
    hand_ins.refusal_lines = lines_.Sink();
    ns_.RunInside([&] {
      service_ = std::make_unique<InProcessService>(std::move(settings), std::move(hand_ins));
    });
  }

  // A peer bound to the second address, which the host took after the server started.
  std::unique_ptr<RawPeer> Connect(const HostPeerCase& c) {
    std::unique_ptr<RawPeer> peer;
    ns_.RunInside([&] {
      std::optional<SocketOwnerScope> as_nobody;
      if (c.as_nobody) as_nobody.emplace(kNobody);
      peer = std::make_unique<RawPeer>(service_->port(), c.to, kSecond);
    });
    EXPECT_TRUE(peer->connected()) << "cannot connect from " << kSecond << " to " << c.to;
    return peer;
  }

  int Runs() const { return agent_.Runs(); }

  testing::RecordingAgent agent_{"ran"};
  LineCollector lines_;
  std::unique_ptr<InProcessService> service_;
};

TEST_P(HostPeerServiceTest, PeerFromAnotherAddressOfTheHostHasItsOwnerChecked) {
  const HostPeerCase& c = GetParam();
  Start(c);
  ASSERT_TRUE(ns_.Ip(std::string("addr add ") + kSecond + "/32 dev lo"));
  auto peer = Connect(c);
  if (c.served) {
    EXPECT_TRUE(testing::AnswersWith(*peer, "ran"));
    EXPECT_EQ(Runs(), 1);
    return;
  }
  EXPECT_TRUE(testing::ClosesUnread(*peer));
  EXPECT_EQ(Runs(), 0);
  EXPECT_EQ(lines_.First(), std::string("orvane-proxy: refused connection from ") + kSecond +
                                " uid 65534 (not allowed; add it to ORVANE_LOCAL_USERS)");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostPeerServiceTest,
    ::testing::Values(
        HostPeerCase{"ProtectedServesRoot", "", "", false, kFirst, true},
        HostPeerCase{"ProtectedRefusesNobody", "", "", true, kFirst, false},
        HostPeerCase{"AnyRefusesNobody", "any", "", true, kFirst, false},
        HostPeerCase{"AnyRefusesNobodyOnLoopback", "any", "", true, "127.0.0.1", false},
        HostPeerCase{"CoveringListRefusesNobody", "10.9.0.0/24", "", true, kFirst, false},
        HostPeerCase{"CoveringListServesRoot", "10.9.0.0/24", "", false, kFirst, true},
        HostPeerCase{"ListedUserServed", "any", "nobody", true, kFirst, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer on this host whose source address goes between its connect and the accept:
// the listener is held on a refusal line while the address is removed. Its socket
// is still one of this host, so its owner decides, not the routing table (nobody
// is refused, root is served).
TEST_F(HostNamespaceTest, PeerWhoseAddressWentIsStillOwnerChecked) {
  for (const bool as_nobody : {true, false}) {
    SCOPED_TRACE(as_nobody ? "nobody" : "root");
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> seen;
    ProxySettings settings;
    settings.peers = PeerCheck::Parse("10.9.0.0/16, 127.0.0.1");
    const testing::RecordingAgent agent("ran");
    ProxyHandIns hand_ins = testing::WithCommands(agent.Commands());
    hand_ins.refused_silence = std::chrono::milliseconds(1);
    auto now = std::chrono::steady_clock::time_point();
    hand_ins.clock = [&now] { return now += RefusalLog::kInterval; };  // no line held back
    hand_ins.refusal_lines = [&](std::string_view line) {
      std::unique_lock lock(mutex);
      seen.emplace_back(line);
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
      return true;
    };
    std::unique_ptr<InProcessService> service;
    ns_.RunInside([&] {
      service = std::make_unique<InProcessService>(std::move(settings), std::move(hand_ins));
    });
    ASSERT_TRUE(ns_.Ip(std::string("addr add ") + kSecond + "/32 dev lo"));
    std::unique_ptr<RawPeer> holder;
    std::unique_ptr<RawPeer> peer;
    ns_.RunInside([&] {
      SocketOwnerScope scope(kNobody);
      holder = std::make_unique<RawPeer>(service->port(), "127.0.0.1");
    });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() == 1; }));
    }
    ns_.RunInside([&] {
      std::optional<SocketOwnerScope> scope;
      if (as_nobody) scope.emplace(kNobody);
      peer = std::make_unique<RawPeer>(service->port(), kFirst, kSecond);
    });
    ASSERT_TRUE(peer->connected());
    // The request waits in the queue, unread until the accept.
    peer->Send(Frame(kRemoveFileCommand.code, "/nonexistent-orvane-test"));
    ASSERT_TRUE(ns_.Ip(std::string("addr del ") + kSecond + "/32 dev lo"));
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    if (!as_nobody) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (agent.Runs() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(agent.Runs(), 1);
      continue;
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[1], std::string("orvane-proxy: refused connection from ") + kSecond +
                           " uid 65534 (not allowed; add it to ORVANE_LOCAL_USERS)");
    EXPECT_EQ(agent.Runs(), 0);
  }
}

}  // namespace
}  // namespace orvane
