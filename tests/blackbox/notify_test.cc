// The real binary started as systemd starts a notify service (NOTIFY_SOCKET names a
// datagram socket, here the test's own): READY=1 with the first status line once it
// listens, a new status line only when a count changed, nothing at all from a
// failed start, and the console lines unchanged.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

constexpr const char* kFirstStatus =
    "serving on 0.0.0.0:4532 (this host only; local users: root); 0 connections, 0 requests, "
    "0 refused";

// The service manager's end: a datagram socket bound in a scratch folder.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_.valid() &&
             ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next message, or nothing when none comes in time.
  std::optional<std::string> Next(std::chrono::milliseconds timeout) {
    pollfd ready{fd_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool bound_ = false;
};

// The service as systemd starts it: NOTIFY_SOCKET names the test's socket.
class NotifyBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.bound());
    options_.env["NOTIFY_SOCKET"] = manager_.path();
  }

  TempDir tmp_;
  NotifySocket manager_{tmp_ / "notify"};
  ProcessOptions options_;
};

TEST_F(NotifyBinaryTest, ReadyOnceListeningThenStatusOnlyWhenCountsChange) {
  ServiceProcess service(options_);
  EXPECT_EQ(service.ReadLines(2), kStartLines);

  const std::optional<std::string> ready = manager_.Next(5s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, std::string("READY=1\nSTATUS=") + kFirstStatus);
  {
    // Listening when ready, without any wait.
    RawPeer peer(kPort);
    ASSERT_TRUE(peer.connected());
    peer.Send(Frame(6, tmp_ / "missing"));
    EXPECT_EQ(peer.ReadReply(), "RemoveFile failed: 2");
  }
  // The counts settle on one request and no live connection; lines in between
  // (the connection still live) may come first.
  const std::string settled =
      "STATUS=serving on 0.0.0.0:4532 (this host only; local users: root); 0 connections, "
      "1 request, 0 refused";
  std::optional<std::string> status;
  for (int i = 0; i < 3 && status != settled; ++i) status = manager_.Next(5s);
  EXPECT_EQ(status, settled);
  // Nothing changed since: nothing more is sent.
  EXPECT_EQ(manager_.Next(2500ms), std::nullopt);

  service.WriteStdin("\n");
  EXPECT_EQ(service.WaitExit(), 0);
}

TEST_F(NotifyBinaryTest, FailedStartSendsNothing) {
  options_.env["ORVANE_ALLOW"] = "10.0.0.256";
  ServiceProcess service(options_);
  EXPECT_TRUE(service.ReadLines(3).starts_with(kStartLines));
  EXPECT_EQ(service.WaitExit(), 1);
  EXPECT_EQ(manager_.Next(100ms), std::nullopt);
}

}  // namespace
}  // namespace orvane::testing
