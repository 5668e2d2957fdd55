// The server in-process on an ephemeral port, driven by raw loopback peers:
// framing over real sockets, closing rules, isolation of connections, release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/little_endian.h"
#include "tests/support/in_process_service.h"
#include "tests/support/raw_peer.h"

namespace orvane::testing {
namespace {

Outcome Echo(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  reply.Assign(payload);
  return kDone;
}
Outcome Sized(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  reply.Assign(std::string(std::stoul(std::string(payload)), 'x'));
  return kDone;
}

// Test-only commands: 100 echoes its payload, 101 counts calls, 102 answers a
// reply as long as its payload asks, 103 waits until enough calls are in flight.
// The count and the gate belong to each test.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : service_(WithCommands(commands_)) {}

  // Calls of 103 answer "together" once `calls` of them are in flight at once.
  void GateAt(int calls) {
    std::lock_guard lock(gate_mutex_);
    in_flight_ = 0;
    gate_target_ = calls;
  }

  Outcome Count(ReplyBuffer& reply) {
    reply.clear();
    ++counted_;
    return kDone;
  }

  Outcome Gate(ReplyBuffer& reply) {
    std::unique_lock lock(gate_mutex_);
    ++in_flight_;
    gate_.notify_all();
    const bool all =
        gate_.wait_for(lock, std::chrono::seconds(10), [this] { return in_flight_ >= gate_target_; });
    reply.Assign(all ? "together" : "alone");
    return kDone;
  }

  std::atomic<int> counted_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  int in_flight_ = 0;
  int gate_target_ = 0;
  const CommandEntry commands_[4] = {
      {{100, "Echo", 1, {}, CommandKind::kListing}, Echo},
      {{101, "Count", 1, {}, CommandKind::kListing},
       [this](const HandlerContext&, std::string_view, ReplyBuffer& reply) { return Count(reply); }},
      {{102, "Sized", 1, {}, CommandKind::kListing}, Sized},
      {{103, "Gate", 1, {}, CommandKind::kListing},
       [this](const HandlerContext&, std::string_view, ReplyBuffer& reply) { return Gate(reply); }}};
  InProcessService service_;
};

TEST_F(ServerTest, PipelinedRequestsInOneSegmentAreAnsweredInOrder) {
  RawPeer peer(service_.port());
  peer.Send(Frame(100, "first") + Frame(100, "second") + Frame(100, ""));
  EXPECT_EQ(peer.ReadReply(), "first");
  EXPECT_EQ(peer.ReadReply(), "second");
  EXPECT_EQ(peer.ReadReply(), "");
}

TEST_F(ServerTest, RequestDeliveredOneBytePerSegmentGetsOneReply) {
  RawPeer peer(service_.port());
  const std::string frame = Frame(100, std::string("a\0\x80\xff", 4));
  for (char byte : frame) {
    peer.Send(std::string_view(&byte, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(peer.ReadReply(), std::string("a\0\x80\xff", 4));
}

TEST_F(ServerTest, ZeroAndNegativeLengthsReadNoPayload) {
  RawPeer peer(service_.port());
  // The bytes after a header with Len <= 0 are the next frame's Code.
  peer.Send(Header(100, 0) + Header(100, -1) + Header(100, INT32_MIN) + Frame(100, "next"));
  EXPECT_EQ(peer.ReadReply(), "");
  EXPECT_EQ(peer.ReadReply(), "");
  EXPECT_EQ(peer.ReadReply(), "");
  EXPECT_EQ(peer.ReadReply(), "next");
}

TEST_F(ServerTest, TruncatedFramesThenCloseRunNothing) {
  const std::string cases[] = {Header(101, 0).substr(0, 5), Header(101, 10) + "abc",
                               Header(101, 100)};
  for (const auto& bytes : cases) {
    RawPeer peer(service_.port());
    peer.Send(bytes);
    peer.ShutdownWrite();
    EXPECT_TRUE(peer.ClosedWithoutReply());
  }
  EXPECT_EQ(counted_, 0);
}

TEST_F(ServerTest, UnknownCodesCloseWithoutReplyAndDropWhatFollows) {
  for (std::int32_t code : {0, 8, -1, 2147483647, 99}) {
    RawPeer peer(service_.port());
    peer.Send(Frame(code, "payload read in full") + Frame(101, ""));
    EXPECT_TRUE(peer.ClosedWithoutReply()) << code;
  }
  EXPECT_EQ(counted_, 0);
}

TEST_F(ServerTest, ShippedTableTreatsOtherCodesAsUnknown) {
  InProcessService shipped;
  RawPeer peer(shipped.port());
  peer.Send(Frame(100, "echo is a test command only"));
  EXPECT_TRUE(peer.ClosedWithoutReply());
}

TEST_F(ServerTest, HalfCloseAfterACompleteRequestStillGetsTheReply) {
  RawPeer peer(service_.port());
  peer.Send(Frame(100, "still answered"));
  peer.ShutdownWrite();
  EXPECT_EQ(peer.ReadReply(), "still answered");
  EXPECT_TRUE(peer.ClosedWithoutReply());
}

TEST_F(ServerTest, EndOfStreamAfterPipelinedRequestsStillGetsEveryReply) {
  RawPeer peer(service_.port());
  peer.Send(Frame(100, "first") + Frame(100, "second") + Frame(100, "third"));
  peer.ShutdownWrite();
  EXPECT_EQ(peer.ReadReply(), "first");
  EXPECT_EQ(peer.ReadReply(), "second");
  EXPECT_EQ(peer.ReadReply(), "third");
  EXPECT_TRUE(peer.ClosedWithoutReply());
}

TEST_F(ServerTest, PeerThatPipelinesWithoutReadingIsHeldBackAndGetsEveryReplyInOrder) {
  constexpr int kRequests = 20'000;
  RawPeer peer(service_.port());
  // The writer blocks once the service stops receiving; it goes on as replies are read.
  std::thread writer([&] {
    try {
      for (int i = 0; i < kRequests; i += 1000) {
        std::string batch;
        for (int j = i; j < i + 1000; ++j) batch += Frame(100, std::to_string(j));
        peer.Send(batch);
      }
    } catch (const std::exception&) {
      // Sending side shut below, after a failure.
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int in_order = 0;
  while (in_order < kRequests && peer.ReadReply() == std::to_string(in_order)) ++in_order;
  if (in_order < kRequests) peer.ShutdownWrite();  // unblocks the writer
  writer.join();
  EXPECT_EQ(in_order, kRequests);
}

TEST_F(ServerTest, LargeRepliesLeaveAsOneFrameAndSmallOnesFollowIntact) {
  RawPeer peer(service_.port());
  // Above the kept amount, then above the size that moves into a mapping.
  for (const char* size : {"100000", "3000000", "100000"}) {
    peer.Send(Frame(102, size) + Frame(100, "after"));
    const auto reply = peer.ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->size(), std::stoul(size));
    EXPECT_EQ(reply->find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(peer.ReadReply(), "after");
  }
}

// The process's resident memory: a reply area above 1 MiB is a mapping, which no
// allocation counter sees being given back.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    long value;
    if (key == "VmRSS:" && status >> value) return value;
  }
  return 0;
}

TEST_F(ServerTest, AHugeReplyGivesItsMemoryBackWhileTheConnectionIdles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
  RawPeer peer(service_.port());
  peer.Send(Frame(100, "warm"));
  ASSERT_EQ(peer.ReadReply(), "warm");
  const long before = ResidentKiB();
  peer.Send(Frame(102, "40000000"));
  // Sanitizer builds are slow to fill and send it.
  ASSERT_EQ(peer.ReadReply(std::chrono::seconds(60)).value_or("").size(), 40000000u);
  // The connection stays open and idle; its reply area must not keep 40 MB. (Above
  // 32 MB the test's own strings never come from a heap that keeps them.)
  long after = ResidentKiB();
  for (int i = 0; i < 40 && after - before > 8 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = ResidentKiB();
  }
  EXPECT_LT(after - before, 8 * 1024);
}

TEST_F(ServerTest, FiftyConnectionsAreServedInParallel) {
  constexpr int kPeers = 50;
  GateAt(kPeers);
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>(service_.port()));
    peers.back()->Send(Frame(103, ""));
  }
  for (auto& peer : peers) EXPECT_EQ(peer->ReadReply(std::chrono::seconds(15)), "together");
}

TEST_F(ServerTest, IdlePeerIsServedLater) {
  RawPeer peer(service_.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  peer.Send(Frame(100, "late"));
  EXPECT_EQ(peer.ReadReply(), "late");
}

TEST_F(ServerTest, PeerResetMidReplyEndsOnlyThatConnection) {
  RawPeer bystander(service_.port());
  bystander.Send(Frame(100, "before"));
  EXPECT_EQ(bystander.ReadReply(), "before");
  for (int i = 0; i < 5; ++i) {
    RawPeer resetter(service_.port());
    resetter.Send(Frame(102, "30000000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resetter.Reset();
  }
  bystander.Send(Frame(100, "after"));
  EXPECT_EQ(bystander.ReadReply(), "after");
  RawPeer newcomer(service_.port());
  newcomer.Send(Frame(100, "new"));
  EXPECT_EQ(newcomer.ReadReply(), "new");
}

TEST_F(ServerTest, ReleaseEndsIdleAndBusyConnections) {
  InProcessService service(WithCommands(commands_));
  RawPeer idle(service.port());
  RawPeer partial(service.port());
  partial.Send(Header(100, 50) + "part");
  RawPeer served(service.port());
  served.Send(Frame(100, "x"));
  EXPECT_EQ(served.ReadReply(), "x");
  service.proxy().Release();
  EXPECT_EQ(service.proxy().LiveConnections(), 0u);
  EXPECT_TRUE(idle.ClosedWithoutReply());
  EXPECT_TRUE(partial.ClosedWithoutReply());
  RawPeer refused(service.port());
  EXPECT_FALSE(refused.connected());
}

}  // namespace
}  // namespace orvane::testing
