// The real binary walking a file system that waits (a FUSE view of a scratch folder),
// with a mount beneath it whose root never answers an open: its read-ahead, started by
// the waiting, never opens that mount, connections come and go on two slots, and
// SIGTERM or the line on standard input still end it within a second.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/orvane_client.h"
#include "tests/listing_test_util.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waiting_mount.h"

namespace orvane::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServiceBinary, AMountThatNeverAnswersHoldsUpNeitherConnectionsNorSigtermNorTheStandardInputLine) {
  if (const std::string why = WaitingFsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "standard input");
    TempDir tmp;
    for (const char* dir : {"/source", "/source/a", "/source/a/b", "/source/m", "/stuck", "/stuck/inner", "/w"}) {
      MakeDir(tmp / dir);
    }
    const std::string opened = tmp / "opened.log";
    const std::string read = tmp / "read.log";
    WriteFile(opened, "");
    WriteFile(read, "");
    // Slow enough that every listing there is seen to wait.
    WaitingMount waiting(tmp / "source", tmp / "w", std::chrono::milliseconds(3), "", read);
    ASSERT_TRUE(waiting.mounted());
    WaitingMount stuck(tmp / "stuck", tmp / "w/m", std::chrono::microseconds(0), "/", opened);
    ASSERT_TRUE(stuck.mounted());
    ProcessOptions options;
    options.env = {{"ORVANE_MAX_CONNECTIONS", "2"}, {"ORVANE_TIMEOUT", "1"}};
    ServiceProcess service(options);
    ASSERT_TRUE(WaitListening(kPort));
    for (int round = 0; round < 3; ++round) {
      client::ClientOptions client_options;
      client_options.port = kPort;
      client_options.read_timeout = 10s;
      client::OrvaneClient client(client_options);
      EXPECT_FALSE(client.Call(1, tmp / "w/*").empty()) << round;
      EXPECT_FALSE(client.Call(1, tmp / "w/a/*").empty()) << round;
      std::this_thread::sleep_for(100ms);  // room for the read-ahead
    }
    // The read-ahead ran (a/b was never listed) and never crossed into the mount.
    EXPECT_NE(ReadAll(read).find("/a/b\n"), std::string::npos);
    EXPECT_EQ(ReadAll(opened), "");
    // A release that waited on the mount would never end; the bound leaves room for a
    // sanitizer build's slower end.
    constexpr auto kEnds = 3s;
    const auto start = std::chrono::steady_clock::now();
    if (by_signal) {
      service.Signal(SIGTERM);
      service.WaitExit(kEnds);
      EXPECT_NE(::kill(service.pid(), 0), 0);  // ended and reaped
    } else {
      service.WriteStdin("\n");
      EXPECT_EQ(service.WaitExit(kEnds), 0);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kEnds);
  }
}

}  // namespace
}  // namespace orvane::testing
