// The limits an operator can set: parsing of ORVANE_MAX_CONNECTIONS and
// ORVANE_TIMEOUT, the running server refusing a connection beyond the limit (its
// request never runs), and closing a connection that makes no progress while it
// waits for a request or while its reply is pending, but not one that does.
#include "server/connection_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/start_error.h"
#include "tests/support/case_name.h"
#include "tests/support/in_process_service.h"
#include "tests/support/line_collector.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::InProcessService;
using testing::LineCollector;
using testing::RawPeer;

// Parsing --------------------------------------------------------------------------

struct CountCase {
  const char* setting;
  std::optional<std::uint64_t> value;  // nothing: a failed start
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.setting); }

class LimitParseTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(LimitParseTest, TakesDecimalDigitsOnlyAndEmptyOrZeroIsOff) {
  const CountCase& c = GetParam();
  for (const bool timeout : {false, true}) {
    const std::string variable = timeout ? "ORVANE_TIMEOUT" : "ORVANE_MAX_CONNECTIONS";
    try {
      const std::uint64_t parsed =
          timeout ? static_cast<std::uint64_t>(ConnectionLimits::ParseTimeout(c.setting).count())
                  : ConnectionLimits::ParseMaxConnections(c.setting);
      ASSERT_TRUE(c.value.has_value()) << variable << " accepted";
      EXPECT_EQ(parsed, *c.value) << variable;
    } catch (const StartError& failure) {
      EXPECT_FALSE(c.value.has_value()) << variable << " refused";
      EXPECT_EQ(std::string(failure.what()), "Invalid " + variable + " value: " + c.setting);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LimitParseTest,
    ::testing::Values(CountCase{"", 0}, CountCase{"0", 0}, CountCase{"1", 1},
                      CountCase{"250", 250}, CountCase{"007", 7}, CountCase{"-1", {}},
                      CountCase{"abc", {}}, CountCase{"0x10", {}}, CountCase{"+5", {}},
                      CountCase{" 5", {}}, CountCase{"5 ", {}}, CountCase{"1e3", {}},
                      CountCase{"2.5", {}}, CountCase{"18446744073709551616", {}}),
    testing::NameBy<&CountCase::setting>());

TEST(LimitParseTest, TimeoutLongerThanAnyConnectionLivesIsTakenAsTheLongest) {
  EXPECT_EQ(ConnectionLimits::ParseTimeout("18446744073709551615"), ConnectionLimits::kLongestTimeout);
  EXPECT_EQ(ConnectionLimits::ParseMaxConnections("18446744073709551615"), SIZE_MAX);
}

// The running server ---------------------------------------------------------------

// Code 100 answers `payload` bytes of reply, as many as its decimal payload says.
Outcome Bulk(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  reply.Assign(std::string(std::stoul(std::string(payload)), 'x'));
  return kDone;
}
const CommandEntry kBulk[] = {{{100, "Bulk", 1, {}, CommandKind::kListing}, Bulk}};

// Waits (bounded) until the server holds `count` live connections.
bool LiveBecomes(TOrvaneProxy& proxy, std::size_t count, std::chrono::seconds bound = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (proxy.LiveConnections() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ConnectionLimitTest, BeyondTheLimitANewConnectionIsRefusedAndItsRequestNeverRuns) {
  const testing::RecordingAgent agent("ran");
  LineCollector lines;
  ProxySettings settings;
  settings.limits.max_connections = 2;
  ProxyHandIns hand_ins = testing::WithCommands(agent.Commands());
  hand_ins.refusal_lines = lines.Sink();
  InProcessService service(std::move(settings), std::move(hand_ins));

  auto first = std::make_unique<RawPeer>(service.port());
  RawPeer second(service.port());
  ASSERT_TRUE(testing::AnswersWith(*first, "ran"));
  ASSERT_TRUE(testing::AnswersWith(second, "ran"));
  RawPeer third(service.port());
  EXPECT_TRUE(testing::ClosesUnread(third));
  EXPECT_EQ(agent.Runs(), 2);
  EXPECT_EQ(lines.First(),
            "orvane-proxy: refused connection from 127.0.0.1 (connection limit reached: "
            "ORVANE_MAX_CONNECTIONS is 2)");

  first.reset();
  ASSERT_TRUE(LiveBecomes(service.proxy(), 1));
  RawPeer fourth(service.port());
  EXPECT_TRUE(testing::AnswersWith(fourth, "ran"));
  EXPECT_EQ(agent.Runs(), 3);
}

class TimeoutTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds timeout) {
    ProxyHandIns hand_ins = testing::WithCommands(kBulk);
    hand_ins.connection_timeout = timeout;
    service_ = std::make_unique<InProcessService>(ProxySettings{}, std::move(hand_ins));
  }
  TOrvaneProxy& proxy() { return service_->proxy(); }

  std::unique_ptr<InProcessService> service_;
};

TEST_F(TimeoutTest, ConnectionWithoutProgressIsClosed) {
  Start(200ms);
  RawPeer idle(service_->port());
  RawPeer half_request(service_->port());
  half_request.Send(testing::Header(100, 4) + "12");
  RawPeer not_reading(service_->port());
  // Far more than the socket buffers of both ends hold.
  not_reading.Send(testing::Frame(100, "67108864"));

  EXPECT_TRUE(idle.ClosedWithoutReply(15s));
  EXPECT_TRUE(half_request.ClosedWithoutReply(15s));
  // Its reply could not leave: the thread gave up on it and ended.
  EXPECT_TRUE(LiveBecomes(proxy(), 0));
}

// The most a sending socket's buffer grows to on its own (tcp_wmem's last field).
std::size_t SendBufferCeiling() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t low = 0, initial = 0, most = 0;
  file >> low >> initial >> most;
  return file ? most : std::size_t{4} << 20;
}

TEST_F(TimeoutTest, ConnectionThatMakesProgressOutlivesTheTimeout) {
  Start(500ms);
  // Requests more often than the timeout, for longer than it. The peer's receive
  // buffer is fixed and small, so that the reply below stays mostly unsent until
  // it is read: a reply that fits in the buffers is sent at once, and then the
  // connection is rightly idle.
  constexpr int kReceiveBuffer = 128 << 10;
  RawPeer steady(service_->port(), "127.0.0.1", nullptr, kReceiveBuffer);
  for (int i = 0; i < 10; ++i) {
    steady.Send(testing::Frame(100, "3"));
    ASSERT_EQ(steady.ReadReply(), "xxx") << "request " << i;
    std::this_thread::sleep_for(80ms);
  }
  // A large reply read slowly, a slice well within each timeout. Halfway through,
  // more than both sockets' buffers hold is still to be sent, so the service is
  // still writing it, long after the timeout first passed.
  const std::size_t buffered = SendBufferCeiling() + 2 * kReceiveBuffer;
  const std::size_t reply = 2 * buffered + (1 << 20);
  steady.Send(testing::Frame(100, std::to_string(reply)));
  std::size_t received = 0;
  bool checked = false;
  while (received < 4 + reply) {
    const std::size_t n = steady.ReadSome(1 << 20, 5s);
    ASSERT_GT(n, 0u) << "closed after " << received << " bytes";
    received += n;
    if (!checked && received >= reply / 2) {
      EXPECT_EQ(proxy().LiveConnections(), 1u) << "after " << received << " bytes";
      checked = true;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace
}  // namespace orvane
