// The peer check in the running server: who is served and who is refused at
// accept, with loopback peers and with a real outside peer in a network namespace
// reached over a veth pair. A refused peer must get no byte and run no command.
#include "server/peer_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/peer_service_test.h"

namespace orvane {
namespace {

using testing::RawPeer;
using namespace std::chrono_literals;

std::string RefusalLine(const std::string& address) {
  return "orvane-proxy: refused connection from " + address +
         " (not allowed; add it to ORVANE_ALLOW)";
}

using PeerCheckServiceTest = testing::PeerServiceTest;

TEST_F(PeerCheckServiceTest, ProtectedModeServesALoopbackPeer) {
  auto service = Start(PeerCheck());
  RawPeer peer(service->port());
  EXPECT_TRUE(Served(peer));
  EXPECT_EQ(Runs(), 1);
}

TEST_F(PeerCheckServiceTest, UnlistedLoopbackPeerIsClosedUnreadAndReported) {
  auto service = Start(PeerCheck::Parse("10.0.0.5, 192.168.10.0/24"));
  RawPeer peer(service->port());
  EXPECT_TRUE(Refused(peer));
  EXPECT_EQ(Runs(), 0);
  EXPECT_EQ(lines_.First(), RefusalLine("127.0.0.1"));
  EXPECT_EQ(service->proxy().LiveConnections(), 0u);
}

// An outside peer: a namespace on the far end of a veth pair, reaching the server
// (listening on 0.0.0.0) at this host's end of the link.
class OutsidePeerTest : public testing::PeerLinkTest {
 protected:
  std::unique_ptr<RawPeer> ConnectFromOutside(std::uint16_t port) {
    std::unique_ptr<RawPeer> peer;
    link_.RunInside([&] { peer = std::make_unique<RawPeer>(port, link_.host_address().c_str()); });
    EXPECT_TRUE(peer->connected()) << "no route from the namespace to " << link_.host_address();
    return peer;
  }

  // "{peer}" and "{block}" stand for the namespace's address and its /30.
  std::string Expand(std::string setting) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{peer}", link_.peer_address()},
                                     {"{block}", link_.block()}}) {
      for (std::size_t at; (at = setting.find(key)) != std::string::npos;) {
        setting.replace(at, key.size(), value);
      }
    }
    return setting;
  }
};

struct OutsideCase {
  const char* name;
  const char* setting;
  bool served;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.setting); }

class OutsidePeerSettingTest : public OutsidePeerTest,
                               public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsidePeerSettingTest, ServedExactlyWhenTheSettingAllowsIt) {
  const auto& c = GetParam();
  auto service = Start(PeerCheck::Parse(Expand(c.setting)));
  auto peer = ConnectFromOutside(service->port());
  if (c.served) {
    EXPECT_TRUE(Served(*peer));
    EXPECT_EQ(Runs(), 1);
  } else {
    EXPECT_TRUE(Refused(*peer));
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(lines_.First(), RefusalLine(link_.peer_address()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OutsidePeerSettingTest,
    ::testing::Values(OutsideCase{"ProtectedMode", "", false},
                      OutsideCase{"OnlyBlanks", "  ", false},
                      OutsideCase{"HostOnlyList", "127.0.0.1, 10.0.0.5", false},
                      OutsideCase{"OtherBlock", "10.0.0.0/8 192.168.0.0/16", false},
                      OutsideCase{"ItsAddress", "127.0.0.1, {peer}", true},
                      OutsideCase{"ItsBlock", "10.0.0.5 {block}", true},
                      OutsideCase{"ItsAddressAsSlash32", "{peer}/32", true},
                      OutsideCase{"EveryAddress", "0.0.0.0/0", true},
                      OutsideCase{"Any", "any", true}),
    testing::CaseName());

TEST_F(OutsidePeerTest, ProtectedModeRefusesTheOutsiderAndKeepsServingThisHost) {
  auto service = Start(PeerCheck());
  RawPeer loopback(service->port());
  // The host reaching one of its own non-loopback addresses is a local peer.
  RawPeer own_address(service->port(), link_.host_address().c_str());
  ASSERT_TRUE(Served(loopback));

  auto outsider = ConnectFromOutside(service->port());
  EXPECT_TRUE(Refused(*outsider));
  EXPECT_EQ(lines_.First(), RefusalLine(link_.peer_address()));

  EXPECT_TRUE(Served(loopback));
  EXPECT_TRUE(Served(own_address));
  EXPECT_EQ(Runs(), 3);
}

}  // namespace
}  // namespace orvane
