// The real orvane-proxy binary on port 4532: console lines, failed start, release
// by a line on standard input, and serving on when standard input is at its end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"

namespace orvane::testing {
namespace {

// Starts the service as a child process and judges it from outside, by its output, exit status,
// resource limits and port. The start lines also appear when binding fails, so tests that need a
// running service wait for the port rather than rely on those lines. The tests share one fixed
// port, so they cannot run side by side. An empty WaitExit result covers both a process still
// running and one ended by a signal, which is why some tests look for further proof.
TEST(ServiceBinary, PrintsBothLinesAtOnceThroughAPipeAndServes) {
  ServiceProcess service;
  EXPECT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));
  RawPeer peer(kPort);
  peer.Send(Frame(6, "/nonexistent/orvane/blackbox"));
  EXPECT_EQ(peer.ReadReply(), "RemoveFile failed: 2");
}

TEST(ServiceBinary, FailedStartPrintsThreeLinesAndExitsWithOne) {
  // Holds port 4532 on every address (throws, failing the test, when it cannot).
  const Listener squatter =
      ListenLoopback({.backlog = 1, .address = "0.0.0.0", .port = kPort, .reuse_address = true});
  // Started only once the squatter holds the port, so that its bind must fail.
  ServiceProcess service;
  EXPECT_EQ(service.WaitExit(), 1);
  EXPECT_EQ(service.ReadLines(3),
            kStartLines + "Could not bind socket. Address and port are already in use.\n");
}

TEST(ServiceBinary, LineOnStandardInputReleasesAndExitsWithZero) {
  ServiceProcess service;
  ASSERT_TRUE(WaitListening(kPort));
  // Sends nothing, so the release has to close a connection that would never finish by itself.
  RawPeer idle(kPort);
  ASSERT_TRUE(idle.connected());
  service.WriteStdin("\n");
  EXPECT_EQ(service.WaitExit(), 0);
  EXPECT_TRUE(idle.ClosedWithoutReply());
  RawPeer late(kPort);
  EXPECT_FALSE(late.connected());
}

TEST(ServiceBinary, StandardInputAtEndOfFileKeepsServing) {
  ProcessOptions options;
  options.stdin_at_eof = true;
  ServiceProcess service(options);
  ASSERT_TRUE(WaitListening(kPort));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // No exit status alone does not prove it is alive; the answered request below does.
  EXPECT_FALSE(service.WaitExit(std::chrono::milliseconds(10)).has_value());
  RawPeer peer(kPort);
  peer.Send(Frame(6, "/nonexistent/orvane/blackbox"));
  EXPECT_EQ(peer.ReadReply(), "RemoveFile failed: 2");
}

TEST(ServiceBinary, SigtermEndsAtOnceWithItsDefaultAction) {
  ServiceProcess service;
  ASSERT_TRUE(WaitListening(kPort));
  service.Signal(SIGTERM);
  EXPECT_FALSE(service.WaitExit().has_value());  // ended by the signal, not exit()
  EXPECT_EQ(service.ReadLines(2), kStartLines);
}

TEST(ServiceBinary, RestartsWhileEarlierConnectionsLinger) {
  {
    ServiceProcess first;
    ASSERT_TRUE(WaitListening(kPort));
    RawPeer peer(kPort);
    peer.Send(Frame(6, "/nonexistent"));
    ASSERT_TRUE(peer.ReadReply().has_value());
    // Killed while the peer is still connected, so the server's side closes first and lingers on
    // the port after the process is gone. The second start can bind then only with address reuse.
    first.Signal(SIGKILL);
  }
  ServiceProcess second;
  EXPECT_TRUE(WaitListening(kPort));
  EXPECT_FALSE(second.WaitExit(std::chrono::milliseconds(100)).has_value());
}

TEST(ServiceBinary, RaisesItsOpenFilesSoftLimitToTheHardLimit) {
  rlimit low{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &low), 0);
  // Kept so the test process gets its own limit back right after the child has inherited the low
  // one.
  const rlimit mine = low;
  // The soft limit may not exceed the hard one: a hard limit of 4096 gives 256 here, and the child
  // must then show 4096 for both.
  low.rlim_cur = std::min<rlim_t>(low.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);  // inherited by the child
  ServiceProcess service;
  ::setrlimit(RLIMIT_NOFILE, &mine);
  ASSERT_TRUE(WaitListening(kPort));
  std::ifstream limits("/proc/" + std::to_string(service.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    // The name itself contains spaces, so it is cut off before the fields are split; the soft
    // limit comes first, then the hard one.
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard);
    return;
  }
  ADD_FAILURE() << "no open-files line";
}

TEST(ServiceBinary, NothingListensOnIpv6Loopback) {
  ServiceProcess service;
  ASSERT_TRUE(WaitListening(kPort));
  EXPECT_FALSE(ConnectLoopback(kPort, {.address = "::1"}).valid());
}

}  // namespace
}  // namespace orvane::testing
