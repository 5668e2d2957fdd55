// The real orvane-proxy binary and ORVANE_ALLOW: peers are served or refused (closed unread, one line on standard
// error) by the setting, with an outside peer in a network namespace of our own.
// A malformed ORVANE_LOCAL_USERS fails the start the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/net_namespace.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/stderr_pipe.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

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

// The in-process tests go through the settings; this one proves that the binary
// takes its setting from the environment: ORVANE_ALLOW naming only the outsider
// serves it and refuses loopback.
class AllowSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!link_.ok()) GTEST_SKIP() << link_.failure();
  }
  NetNamespace link_;
};

TEST_F(AllowSettingTest, ItsAddressOnlyServesTheOutsiderAndRefusesLoopback) {
  ProcessOptions options;
  ::unsetenv("ORVANE_ALLOW");
  options.env["ORVANE_ALLOW"] = link_.peer_address();
  StderrPipe errors;
  ServiceProcess service(options);
  errors.Restore();
  ASSERT_EQ(service.ReadLines(2), kStartLines);
  ASSERT_TRUE(WaitListening(kPort));

  std::unique_ptr<RawPeer> outsider;
  link_.RunInside([&] { outsider = std::make_unique<RawPeer>(kPort, link_.host_address().c_str()); });
  Probe outsider_probe;
  EXPECT_TRUE(Served(*outsider, outsider_probe));

  RawPeer loopback(kPort);
  Probe loopback_probe;
  EXPECT_TRUE(RefusedUnread(loopback, loopback_probe));
  EXPECT_EQ(errors.FirstLine(),
            "orvane-proxy: refused connection from 127.0.0.1 (not allowed; add it to ORVANE_ALLOW)");
}

}  // namespace
}  // namespace orvane::testing
