// The fixture of the tests of who is served and who is refused at accept: an
// in-process service whose commands record what they run and answer "ran", with
// its refusal lines collected; and, for peers off loopback, a network namespace on
// the far end of a veth pair (the test skips where one cannot be made).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "server/local_users.h"
#include "server/peer_check.h"
#include "tests/support/in_process_service.h"
#include "tests/support/line_collector.h"
#include "tests/support/net_namespace.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane::testing {

class PeerServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<InProcessService> Start(PeerCheck peers, LocalUsers local_users = {}) {
    ProxySettings settings;
    settings.peers = std::move(peers);
    settings.local_users = std::move(local_users);
    ProxyHandIns hand_ins = WithCommands(agent_.Commands());
    hand_ins.refusal_lines = lines_.Sink();
    return std::make_unique<InProcessService>(std::move(settings), std::move(hand_ins));
  }

  // Requests the recording commands ran.
  int Runs() const { return agent_.Runs(); }

  // Sends one request and tells whether the recording command answered it, or
  // whether the service closed without sending a byte.
  static bool Served(RawPeer& peer) { return AnswersWith(peer, "ran"); }
  static bool Refused(RawPeer& peer) { return ClosesUnread(peer); }

  // A peer whose socket belongs to nobody.
  static std::unique_ptr<RawPeer> ConnectAsNobody(std::uint16_t port, const char* address = "127.0.0.1") {
    SocketOwnerScope as_nobody(kNobody);
    return std::make_unique<RawPeer>(port, address);
  }

  RecordingAgent agent_{"ran"};  // outlives every service Start made
  LineCollector lines_;
};

// The server listens on 0.0.0.0, so a peer in the namespace reaches it at this
// host's end of the link; this host reaching that address itself is a local peer.
class PeerLinkTest : public PeerServiceTest {
 protected:
  void SetUp() override {
    if (!link_.ok()) GTEST_SKIP() << link_.failure();
  }

  NetNamespace link_;
};

}  // namespace orvane::testing
