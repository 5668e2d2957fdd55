// Refused connections in the running server are held unread until they show whether
// they asked for anything: a probe that connects and closes leaves no line (so many
// of them cannot hide a real refusal behind the rate limit), a refused peer that
// sends a byte or stays silent gets its line, and beyond the 64 that may wait a
// refused connection is closed at once and only counted.
#include "server/refusal_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/in_process_service.h"
#include "tests/support/line_collector.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::InProcessService;
using testing::kNobody;
using testing::LineCollector;
using testing::RawPeer;
using testing::SocketOwnerScope;

const std::string kAddressLine =
    "orvane-proxy: refused connection from 127.0.0.1 (not allowed; add it to ORVANE_ALLOW)";
const std::string kUserLine =
    "orvane-proxy: refused connection from 127.0.0.1 uid 65534 (not allowed; add it to "
    "ORVANE_LOCAL_USERS)";
const std::string kNoOwnerLine =
    "orvane-proxy: refused connection from 127.0.0.1 (owner of its socket not found; only root "
    "and ORVANE_LOCAL_USERS are served)";
const std::string kLimitLine =
    "orvane-proxy: refused connection from 127.0.0.1 (connection limit reached: "
    "ORVANE_MAX_CONNECTIONS is 1)";

std::unique_ptr<RawPeer> ConnectAs(std::uint16_t port, bool nobody) {
  std::optional<SocketOwnerScope> scope;
  if (nobody) scope.emplace(kNobody);
  return std::make_unique<RawPeer>(port);
}

// Each way of being refused: the settings, who connects, and the line it earns.
struct ReasonCase {
  const char* name;
  const char* allow;
  std::size_t max_connections;
  bool as_nobody;
  const std::string* line;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class RefusedServiceTest : public ::testing::TestWithParam<ReasonCase> {
 protected:
  void Start(const ReasonCase& c, std::chrono::milliseconds silence = RefusalHold::kSilence) {
    ProxySettings settings;
    settings.peers = PeerCheck::Parse(c.allow);
    settings.limits.max_connections = c.max_connections;
    ProxyHandIns hand_ins = testing::WithCommands(agent_.Commands());
    hand_ins.refusal_lines = lines_.Sink();
    hand_ins.refused_silence = silence;
    hand_ins.clock = [this] { return now_.load(); };
    service_ = std::make_unique<InProcessService>(std::move(settings), std::move(hand_ins));
    if (c.max_connections == 0) return;
    // The one connection the limit allows, kept busy for the whole test.
    served_ = std::make_unique<RawPeer>(service_->port());
    ASSERT_TRUE(testing::AnswersWith(*served_, "ran"));
    agent_.Answer("ran");
  }

  std::unique_ptr<RawPeer> Connect(const ReasonCase& c) {
    auto peer = ConnectAs(service_->port(), c.as_nobody);
    EXPECT_TRUE(peer->connected());
    return peer;
  }

  int Runs() const { return agent_.Runs(); }

  testing::RecordingAgent agent_{"ran"};
  LineCollector lines_;
  // The rate limit's clock: it moves only when a test moves it.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point()};
  std::unique_ptr<InProcessService> service_;
  std::unique_ptr<RawPeer> served_;
};

TEST_P(RefusedServiceTest, ProbesThatAskNothingLeaveNoLineAndHideNoRefusal) {
  const ReasonCase& c = GetParam();
  Start(c);
  for (int i = 0; i < 30; ++i) Connect(c);  // connects and closes at once
  auto real = Connect(c);
  EXPECT_TRUE(testing::ClosesUnread(*real));
  // Its line comes alone, with no count of refusals before it.
  EXPECT_EQ(lines_.AtLeast(1), std::vector<std::string>{*c.line});
  EXPECT_EQ(Runs(), 0);
}

TEST_P(RefusedServiceTest, SilentRefusedPeerGetsItsLineWhenItsSilenceEnds) {
  const ReasonCase& c = GetParam();
  Start(c, 300ms);
  auto silent = Connect(c);
  // A held socket is no live connection: only the one the limit allows is.
  EXPECT_EQ(service_->proxy().LiveConnections(), c.max_connections);
  EXPECT_EQ(lines_.First(10s), *c.line);
  EXPECT_TRUE(silent->ClosedWithoutReply());
  EXPECT_EQ(Runs(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedServiceTest,
    ::testing::Values(ReasonCase{"Address", "10.0.0.5", 0, false, &kAddressLine},
                      ReasonCase{"Owner", "", 0, true, &kUserLine},
                      ReasonCase{"ConnectionLimit", "", 1, false, &kLimitLine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefusedServiceTest, BeyondTheHeldOnesARefusedConnectionIsClosedAtOnceAndCounted) {
  const ReasonCase refused{"Address", "10.0.0.5", 0, false, &kAddressLine};
  // A silence longer than the test: only the limit on held sockets closes one.
  Start(refused, 10min);
  std::vector<std::unique_ptr<RawPeer>> held;
  for (std::size_t i = 0; i < RefusalHold::kMaxHeld; ++i) held.push_back(Connect(refused));
  auto beyond = Connect(refused);
  EXPECT_TRUE(beyond->ClosedWithoutReply(10s));
  EXPECT_EQ(lines_.First(), "orvane-proxy: 1 more refusal not shown");

  // The first held one is still open: its byte earns its line, once the rate
  // limit lets the next line out.
  now_ = now_.load() + RefusalLog::kInterval;
  EXPECT_TRUE(testing::ClosesUnread(*held.front()));
  const std::vector<std::string> lines = lines_.AtLeast(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], kAddressLine);
  EXPECT_EQ(Runs(), 0);
}

TEST_F(RefusedServiceTest, PeerThatSentBytesAndClosedIsReportedWhateverItsOwnerShows) {
  const ReasonCase refused{"Owner", "", 0, true, &kUserLine};
  Start(refused);
  {
    auto gone = Connect(refused);
    gone->Send(testing::Frame(1, "/"));
  }  // closed, most likely before the listener accepts it: its owner is gone then
  const std::string line = lines_.First();
  EXPECT_TRUE(line == kNoOwnerLine || line == kUserLine) << line;
  EXPECT_EQ(Runs(), 0);
}

}  // namespace
}  // namespace orvane
