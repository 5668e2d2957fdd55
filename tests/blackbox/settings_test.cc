// The real binary and its settings from the environment: each malformed setting
// fails the start (the two lines, one line naming the value, status 1, nothing
// listening), and the confinement, read-only and record settings take effect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "client/orvane_client.h"
#include "tests/support/loopback.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/stderr_pipe.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

// Under systemd, standard output is the journal's stream: the failed start is an
// error line with the service's prefix; elsewhere it stays the bare message.
TEST(SettingsBinaryTest, AFailedStartOnTheJournalIsAnErrorLine) {
  ProcessOptions options;
  options.env["ORVANE_ALLOW"] = "10.0.0.256";
  options.stdout_is_journal = true;
  ServiceProcess service(options);
  EXPECT_EQ(service.WaitExit(), 1);
  // The journal reads the leading <3> as the priority "error". The same setting without a journal
  // gives the bare message, as the first case of the table below shows.
  EXPECT_EQ(service.ReadLines(3),
            kStartLines + "<3>orvane-proxy: Invalid ORVANE_ALLOW entry: 10.0.0.256\n");
}

// One variable set to a bad value, and the third output line it must cause, without its newline.
struct BadSetting {
  const char* variable;
  const char* value;
  const char* line;
};

TEST(SettingsBinaryTest, EachMalformedSettingFailsTheStartNamingIt) {
  const BadSetting cases[] = {
      {"ORVANE_ALLOW", "10.0.0.256", "Invalid ORVANE_ALLOW entry: 10.0.0.256"},
      {"ORVANE_LOCAL_USERS", "nobody, no-such-user-here 1000",
       "Invalid ORVANE_LOCAL_USERS entry: no-such-user-here"},
      {"ORVANE_ROOTS", "relative/path", "Invalid ORVANE_ROOTS entry: relative/path"},
      {"ORVANE_ROOTS", "/tmp::/tmp", "Invalid ORVANE_ROOTS entry: "},
      {"ORVANE_READ_ONLY", "maybe", "Invalid ORVANE_READ_ONLY value: maybe"},
      {"ORVANE_READ_AHEAD", "sometimes", "Invalid ORVANE_READ_AHEAD value: sometimes"},
      {"ORVANE_LOG", "verbose", "Invalid ORVANE_LOG value: verbose"},
      {"ORVANE_MAX_CONNECTIONS", "-1", "Invalid ORVANE_MAX_CONNECTIONS value: -1"},
      {"ORVANE_MAX_CONNECTIONS", "0x10", "Invalid ORVANE_MAX_CONNECTIONS value: 0x10"},
      {"ORVANE_TIMEOUT", "abc", "Invalid ORVANE_TIMEOUT value: abc"},
      {"ORVANE_TIMEOUT", "-1", "Invalid ORVANE_TIMEOUT value: -1"},
      {"ORVANE_LISTEN", "127.0.0.1:99999", "Invalid ORVANE_LISTEN entry: 127.0.0.1:99999"},
      {"ORVANE_LISTEN", "127.0.0.1, ::1", "Invalid ORVANE_LISTEN entry: ::1"},
      {"ORVANE_LISTEN", "192.0.2.1",
       "Cannot listen on ORVANE_LISTEN address 192.0.2.1:4532: Cannot assign requested address"},
      {"ORVANE_LISTEN", "127.0.0.1 127.0.0.1:4532",
       "Cannot listen on ORVANE_LISTEN address 127.0.0.1:4532: Address already in use"},
  };
  for (const BadSetting& c : cases) {
    // Fresh options for each case, so one bad setting cannot hide behind another.
    ProcessOptions options;
    options.env[c.variable] = c.value;
    ServiceProcess service(options);
    EXPECT_EQ(service.WaitExit(), 1) << c.variable;
    EXPECT_EQ(service.ReadLines(3), kStartLines + c.line + "\n") << c.variable;
    // Matters most for the last case, where the first address could be bound before the second one
    // failed.
    EXPECT_FALSE(WaitListening(kPort, 200ms)) << c.variable;
  }
}

// Two sibling folders with one file each, so a test can set one as the root and try to reach the
// other. Each test fills in its own settings and starts the service itself.
class ConfiguredBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((tmp_ / "root").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp_ / "outside").c_str(), 0755), 0);
    WriteFile(tmp_ / "root/in", "x");
    WriteFile(tmp_ / "outside/out", "x");
  }

  // Uses a new connection for each call, which therefore counts against the connection limit. An
  // empty string means the file was removed, other text is the failure, and nullopt means that no
  // reply came.
  std::optional<std::string> Remove(const std::string& path) {
    RawPeer peer(kPort);
    peer.Send(Frame(6, path));
    return peer.ReadReply();
  }

  TempDir tmp_;
};

TEST_F(ConfiguredBinaryTest, RootsConfineAndTheRecordNamesEachChange) {
  ProcessOptions options;
  options.env["ORVANE_ROOTS"] = tmp_ / "root";
  options.env["ORVANE_LOG"] = "changes";
  // Made before the service starts, so that the child inherits it as its standard error.
  StderrPipe errors;
  ServiceProcess service(options);
  errors.Restore();
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));
  // 13 is EACCES, the same number a plain permission failure gives. The file must still exist
  // afterwards, since the reply alone would not show that nothing was removed.
  EXPECT_EQ(Remove(tmp_ / "outside/out"), "RemoveFile failed: 13");
  EXPECT_TRUE(Exists(tmp_ / "outside/out"));
  // Read before the second removal; "changes" records failed attempts too, with the error number
  // and its text.
  EXPECT_EQ(errors.FirstLine(), "orvane-proxy: 127.0.0.1 RemoveFile \"" + (tmp_ / "outside/out") +
                                    "\" failed 13 (Permission denied)");
  EXPECT_EQ(Remove(tmp_ / "root/in"), "");
  EXPECT_FALSE(Exists(tmp_ / "root/in"));
}

TEST_F(ConfiguredBinaryTest, ReadOnlyRefusesChanges) {
  ProcessOptions options;
  options.env["ORVANE_READ_ONLY"] = "yes";
  ServiceProcess service(options);
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));
  // 30 is EROFS, what a file system mounted read-only would answer.
  EXPECT_EQ(Remove(tmp_ / "root/in"), "RemoveFile failed: 30");
  EXPECT_TRUE(Exists(tmp_ / "root/in"));
}

TEST_F(ConfiguredBinaryTest, ConnectionLimitAndTimeoutTakeEffect) {
  ProcessOptions options;
  options.env["ORVANE_MAX_CONNECTIONS"] = "1";
  options.env["ORVANE_TIMEOUT"] = "1";
  StderrPipe errors;
  ServiceProcess service(options);
  errors.Restore();
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));
  const std::string limit_line =
      "orvane-proxy: refused connection from 127.0.0.1 (connection limit reached: "
      "ORVANE_MAX_CONNECTIONS is 1)";

  // The one connection allowed, once the probe that found the port has ended.
  std::unique_ptr<RawPeer> first;
  // The probe in WaitListening may still hold the only slot, so a refused attempt is dropped and
  // tried again after 20 ms, up to 50 times. Error 2 (no such file) proves that the service
  // handled the request, and the loop then leaves this peer connected to keep the slot taken.
  for (int attempt = 0; attempt < 50 && !first; ++attempt) {
    first = std::make_unique<RawPeer>(kPort);
    first->Send(Frame(6, tmp_ / "absent"));
    if (first->ReadReply() == "RemoveFile failed: 2") break;
    first.reset();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(first);
  // Has to come within the one-second timeout of the first peer's last reply, or the slot would be
  // free again and the file removed.
  EXPECT_EQ(Remove(tmp_ / "root/in"), std::nullopt);
  EXPECT_TRUE(Exists(tmp_ / "root/in"));
  EXPECT_EQ(errors.FirstLine(), limit_line);
  // Idle since its reply: closed once the timeout has passed.
  EXPECT_TRUE(first->ClosedWithoutReply(10s));
}

TEST_F(ConfiguredBinaryTest, ListensOnlyWhereItIsTold) {
  if (!testing::HasIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine's loopback";
  client::ClientOptions v6;
  v6.host = "::1";
  v6.port = kPort;
  ProcessOptions options;
  options.env["ORVANE_LISTEN"] = "[::1]";
  options.env["ORVANE_ALLOW"] = "::1";
  options.env["ORVANE_LOG"] = "changes";
  StderrPipe errors;
  ServiceProcess service(options);
  errors.Restore();
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  std::unique_ptr<client::OrvaneClient> client;
  // WaitListening cannot serve here, because it does not see a listener on ::1 alone, as the last
  // check shows. The client's constructor throws until the port accepts, so it is retried every 50
  // ms, for about 5 seconds of waiting at most.
  for (int attempt = 0; attempt < 100 && !client; ++attempt) {
    try {
      client = std::make_unique<client::OrvaneClient>(v6);
    } catch (const client::ClientError&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Call(6, tmp_ / "root/in"), "");
  EXPECT_FALSE(Exists(tmp_ / "root/in"));
  EXPECT_EQ(errors.FirstLine(), "orvane-proxy: ::1 RemoveFile \"" + (tmp_ / "root/in") + "\" ok");
  // The service is still up on ::1 at this point, so a false result means that IPv4 loopback was
  // left alone, not that the service had ended.
  EXPECT_FALSE(WaitListening(kPort, 200ms));
}

}  // namespace
}  // namespace orvane::testing
