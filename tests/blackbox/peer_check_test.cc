// The real orvane-proxy binary and ORVANE_ALLOW: a malformed setting fails the
// start, and peers are served or refused (closed unread, one line on standard
// error) by the setting, with an outside peer in a network namespace of our own.
// A malformed ORVANE_LOCAL_USERS fails the start the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/net_namespace.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {


// Hands the next child process a pipe as its standard error while the test keeps
// its own: redirect, start the child, then Restore().
class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = fds[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);  // the copy on 2 is inherited, the original is not
    ::close(fds[1]);
  }
  ~StderrPipe() {
    Restore();
    ::close(read_fd_);
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // The first complete line (without LF), or "" when none came in time.
  std::string FirstLine(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd ready{read_fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) return "";
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_.substr(0, text_.find('\n'));
  }

 private:
  int read_fd_ = -1;
  int saved_ = -1;
  std::string text_;
};

class MalformedSettingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedSettingTest, FailsTheStartWithStatusOneNamingTheEntry) {
  ProcessOptions options;
  options.env["ORVANE_ALLOW"] = GetParam();
  ServiceProcess service(options);
  EXPECT_EQ(service.WaitExit(), 1);
  const std::string setting = GetParam();
  const std::string entry = setting.starts_with("any") ? "any" : setting;
  EXPECT_EQ(service.ReadLines(3), kStartLines + "Invalid ORVANE_ALLOW entry: " + entry + "\n");
}

INSTANTIATE_TEST_SUITE_P(Entries, MalformedSettingTest,
                         ::testing::Values("10.0.0.256", "10.0.0", "1.2.3.4/", "/8",
                                           "10.0.0.0/33", "any, 10.0.0.5", "backup-server"));

TEST(LocalUsersSettingTest, UnknownUserFailsTheStartWithStatusOneNamingIt) {
  ProcessOptions options;
  options.env["ORVANE_ALLOW"] = "";
  options.env["ORVANE_LOCAL_USERS"] = "nobody, no-such-user-here 1000";
  ServiceProcess service(options);
  EXPECT_EQ(service.WaitExit(), 1);
  EXPECT_EQ(service.ReadLines(3),
            kStartLines + "Invalid ORVANE_LOCAL_USERS entry: no-such-user-here\n");
}

// A request that changes something: a refused peer must leave the file in place.
struct Probe {
  TempDir dir;
  std::string file = dir / "keep";
  Probe() { WriteFile(file, "x"); }
  std::string Request() const { return Frame(6, file); }
};

bool Served(RawPeer& peer, const Probe& probe) {
  if (!peer.connected()) return false;
  peer.Send(probe.Request());
  return peer.ReadReply() == std::optional<std::string>("") && !Exists(probe.file);
}

bool RefusedUnread(RawPeer& peer, const Probe& probe) {
  if (!peer.connected()) return false;
  peer.Send(probe.Request());
  return peer.ClosedWithoutReply() && Exists(probe.file);
}

struct SettingCase {
  const char* name;
  const char* setting;  // nullptr: ORVANE_ALLOW unset; "{peer}" is the outsider
  bool loopback_served;
  bool outsider_served;
};

void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << (c.setting == nullptr ? "(unset)" : c.setting);
}

class AllowSettingTest : public ::testing::TestWithParam<SettingCase> {
 protected:
  void SetUp() override {
    if (!link_.ok()) GTEST_SKIP() << link_.failure();
  }
  NetNamespace link_;
};

TEST_P(AllowSettingTest, ServesOrRefusesEachPeerAsSet) {
  const auto& c = GetParam();
  ProcessOptions options;
  ::unsetenv("ORVANE_ALLOW");
  if (c.setting != nullptr) {
    std::string setting = c.setting;
    if (const auto at = setting.find("{peer}"); at != std::string::npos) {
      setting.replace(at, 6, link_.peer_address());
    }
    options.env["ORVANE_ALLOW"] = setting;
  }
  StderrPipe errors;
  ServiceProcess service(options);
  errors.Restore();
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));

  std::unique_ptr<RawPeer> outsider;
  link_.RunInside([&] { outsider = std::make_unique<RawPeer>(kPort, link_.host_address().c_str()); });
  Probe outsider_probe;
  if (c.outsider_served) {
    EXPECT_TRUE(Served(*outsider, outsider_probe));
  } else {
    EXPECT_TRUE(RefusedUnread(*outsider, outsider_probe));
    EXPECT_EQ(errors.FirstLine(), "orvane-proxy: refused connection from " + link_.peer_address() +
                                      " (not allowed; add it to ORVANE_ALLOW)");
  }

  RawPeer loopback(kPort);
  Probe loopback_probe;
  EXPECT_EQ(c.loopback_served ? Served(loopback, loopback_probe)
                              : RefusedUnread(loopback, loopback_probe),
            true);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AllowSettingTest,
    ::testing::Values(SettingCase{"Unset", nullptr, true, false},
                      SettingCase{"Empty", "", true, false},
                      SettingCase{"ItsAddressOnly", "{peer}", false, true},
                      SettingCase{"ItsAddressAndLoopback", "127.0.0.1, {peer}", true, true},
                      SettingCase{"Any", "any", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::testing
