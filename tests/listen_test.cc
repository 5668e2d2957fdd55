// Where the agent listens and IPv6 peers: the listen setting's parsing, the
// address values (a v4-mapped address is its IPv4 address), IPv6 allow entries,
// and the running server on [::1] and on chosen addresses only, with the peer
// and owner checks and orvanectl -H as an admin uses them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/start_error.h"
#include "base/unique_fd.h"
#include "client/orvane_client.h"
#include "server/allow_list.h"
#include "server/ip_address.h"
#include "server/orvane_proxy.h"
#include "server/peer_check.h"
#include "server/socket_setup.h"
#include "server/host_address.h"
#include "tests/support/loopback.h"
#include "tests/support/in_process_service.h"
#include "tests/support/line_collector.h"
#include "tests/support/net_namespace.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::LineCollector;

IpAddress V4(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
  return address;
}

IpAddress V6(const char* text) {
  in6_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET6, text, &address), 1) << text;
  return address;
}

// ---- the setting ---------------------------------------------------------------

struct ListenCase {
  const char* setting;
  std::vector<std::string> endpoints;  // EndpointText of each entry
};

TEST(ListenSettingTest, ParsesAddressesWithAndWithoutPort) {
  const ListenCase cases[] = {
      {"", {}},
      {"  ", {}},
      {"0.0.0.0:4532", {"0.0.0.0:4532"}},
      {"10.1.2.3", {"10.1.2.3:4532"}},
      {"127.0.0.1:1", {"127.0.0.1:1"}},
      {"[::1]", {"[::1]:4532"}},
      {"[::]:65535", {"[::]:65535"}},
      {"[fd00:0:0::7]:80", {"[fd00::7]:80"}},
      {"[::ffff:10.0.0.1]:9", {"10.0.0.1:9"}},  // v4-mapped: the IPv4 address
      {"127.0.0.1:4600, [::1]:4601\t10.0.0.1", {"127.0.0.1:4600", "[::1]:4601", "10.0.0.1:4532"}},
  };
  for (const ListenCase& c : cases) {
    std::vector<std::string> parsed;
    for (const Endpoint& endpoint : ParseListen(c.setting)) parsed.push_back(EndpointText(endpoint));
    EXPECT_EQ(parsed, c.endpoints) << c.setting;
  }
  EXPECT_TRUE(ParseListen("[::ffff:10.0.0.1]").front().address.IsV4());
}

TEST(ListenSettingTest, RejectsMalformedEntriesNamingThem) {
  const char* const bad[] = {
      "::1",             // IPv6 needs its brackets
      "[::1",           "[::1]4532",      "[::1]:",          "[]",
      "[10.0.0.1]",     "[::1]:0",        "10.0.0.1:",       "10.0.0.1:0",
      "10.0.0.1:65536", "10.0.0.1:04532", "10.0.0.1:+80",    "10.0.0.1:80:81",
      "10.0.0.01",      "10.0.0",         "localhost",       "[fe80::1%lo]",
      "[::1]:4532x",    "10.0.0.1/8",
  };
  for (const char* entry : bad) {
    try {
      ParseListen(std::string("127.0.0.1, ") + entry);
      ADD_FAILURE() << "accepted " << entry;
    } catch (const StartError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Invalid ORVANE_LISTEN entry: ") + entry);
    }
  }
}

// ---- address values and IPv6 allow entries --------------------------------------

TEST(IpAddressTest, AV4MappedAddressIsItsIpv4Address) {
  const IpAddress mapped = V6("::ffff:192.168.1.9");
  EXPECT_TRUE(mapped.IsV4());
  EXPECT_EQ(mapped, V4("192.168.1.9"));
  EXPECT_EQ(AddressText(mapped), "192.168.1.9");
  EXPECT_TRUE(V6("::ffff:127.0.0.3").IsLoopback());

  sockaddr_in6 socket_address{};
  socket_address.sin6_family = AF_INET6;
  socket_address.sin6_addr = V6("::ffff:10.0.0.2").V6();
  socket_address.sin6_port = htons(4532);
  EXPECT_EQ(EndpointText(Endpoint(socket_address)), "10.0.0.2:4532");

  // Not mapped: an IPv6 address of its own, however close.
  EXPECT_FALSE(V6("::1").IsV4());
  EXPECT_FALSE(V6("::fffe:10.0.0.2").IsV4());
  EXPECT_FALSE(V6("0:0:0:0:1:ffff:a00:2").IsV4());
  EXPECT_TRUE(V6("::1").IsLoopback());
  EXPECT_FALSE(V6("::2").IsLoopback());
  EXPECT_EQ(AddressText(V6("2001:db8:0:0::1")), "2001:db8::1");
}

struct AllowCase {
  const char* setting;
  std::vector<const char*> admitted;
  std::vector<const char*> refused;
};

bool Admits(const PeerCheck& check, const char* peer) {
  const IpAddress address = std::string(peer).find(':') == std::string::npos ? V4(peer) : V6(peer);
  return check.Admits(address, false);
}

TEST(Ipv6AllowTest, ListedBlocksAdmitTheirOwnFamily) {
  const AllowCase cases[] = {
      {"::1", {"::1"}, {"::2", "127.0.0.1", "::ffff:127.0.0.1"}},
      {"fd00::/8", {"fd00::1", "fdff:ffff::9"}, {"fc00::1", "fe80::1", "10.0.0.1"}},
      {"2001:db8::/32", {"2001:db8::", "2001:db8:ffff::1"}, {"2001:db9::1", "2001:db7::1"}},
      {"2001:db8:0:1::7/64", {"2001:db8:0:1::1"}, {"2001:db8:0:2::7"}},  // host bits cleared
      {"::/0", {"::1", "fe80::1"}, {"10.0.0.1", "::ffff:10.0.0.1"}},
      {"fe80::1/128, 10.0.0.0/8", {"fe80::1", "10.9.9.9", "::ffff:10.9.9.9"}, {"fe80::2", "11.0.0.1"}},
      // A v4-mapped entry is its IPv4 block.
      {"::ffff:10.0.0.0/104", {"10.1.2.3", "::ffff:10.1.2.3"}, {"11.0.0.1", "::1"}},
      {"::ffff:192.168.0.5", {"192.168.0.5"}, {"192.168.0.6"}},
  };
  for (const AllowCase& c : cases) {
    const PeerCheck check = PeerCheck::Parse(c.setting);
    for (const char* peer : c.admitted) EXPECT_TRUE(Admits(check, peer)) << c.setting << " " << peer;
    for (const char* peer : c.refused) EXPECT_FALSE(Admits(check, peer)) << c.setting << " " << peer;
  }
}

TEST(Ipv6AllowTest, MalformedIpv6EntriesAreRejected) {
  for (const char* entry : {"fd00::/129", "fd00::/08", "fd00::/", "[::1]", "fd00:::1", "fe80::1%lo",
                            "::1/-1", "12345::", "::g"}) {
    EXPECT_THROW(PeerCheck::Parse(entry), StartError) << entry;
  }
}

// ---- the running server ------------------------------------------------------

Endpoint At(const char* text, std::uint16_t port = 0) {
  const std::vector<Endpoint> parsed = ParseListen(text);
  EXPECT_EQ(parsed.size(), 1u) << text;
  Endpoint endpoint = parsed.front();
  endpoint.port = port;
  return endpoint;
}

std::string RefusalLine(const std::string& address, const std::string& details) {
  return "orvane-proxy: refused connection from " + address + details;
}
const std::string kAddressDetails = " (not allowed; add it to ORVANE_ALLOW)";
const std::string kUidDetails = " uid 65534 (not allowed; add it to ORVANE_LOCAL_USERS)";

class ListenServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HasIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine's loopback";
  }

  void Start(std::vector<Endpoint> listen, const char* allow = "", const char* local_users = "") {
    ProxySettings settings;
    settings.listen = std::move(listen);
    settings.peers = PeerCheck::Parse(allow);
    settings.local_users = LocalUsers::Parse(local_users);
    ProxyHandIns hand_ins = testing::WithCommands(agent_.Commands());
    hand_ins.refusal_lines = lines_.Sink();
    proxy_.reset();
    proxy_ = std::make_unique<TOrvaneProxy>(0, std::move(settings), std::move(hand_ins));
  }

  // "served", "refused" (closed unanswered) or the client's error.
  static std::string Outcome(const std::string& host, std::uint16_t port, bool as_nobody = false) {
    client::ClientOptions options;
    options.host = host;
    options.port = port;
    options.read_timeout = 10s;
    try {
      std::unique_ptr<client::OrvaneClient> client;
      if (as_nobody) {
        testing::SocketOwnerScope scope(testing::kNobody);
        client = std::make_unique<client::OrvaneClient>(options);
      } else {
        client = std::make_unique<client::OrvaneClient>(options);
      }
      return client->Call(1, "/") == "ran" ? "served" : "odd reply";
    } catch (const client::ClosedUnanswered&) {
      return "refused";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  testing::RecordingAgent agent_{"ran"};
  LineCollector lines_;
  std::unique_ptr<TOrvaneProxy> proxy_;
};

TEST_F(ListenServiceTest, Ipv6AllowEntriesDecideForAnIpv6Peer) {
  Start({At("[::1]")}, "fd00::/8, 127.0.0.1");
  EXPECT_EQ(Outcome("::1", proxy_->Port()), "refused");
  EXPECT_EQ(lines_.First(), RefusalLine("::1", kAddressDetails));
  EXPECT_TRUE(agent_.Requests().empty());

  Start({At("[::1]")}, "10.0.0.0/8 ::1");
  EXPECT_EQ(Outcome("::1", proxy_->Port()), "served");
  EXPECT_EQ(agent_.Requests().size(), 1u);
}

TEST_F(ListenServiceTest, AnIpv6PeerOnThisHostIsServedAsRootOnly) {
  const char* const allow_settings[] = {"", "::1", "any"};
  for (const char* allow : allow_settings) {
    Start({At("[::1]")}, allow);
    EXPECT_EQ(Outcome("::1", proxy_->Port(), true), "refused") << allow;
    EXPECT_EQ(Outcome("::1", proxy_->Port()), "served") << allow;
  }
  EXPECT_EQ(lines_.First(), RefusalLine("::1", kUidDetails));

  Start({At("[::1]")}, "", "nobody");
  EXPECT_EQ(Outcome("::1", proxy_->Port(), true), "served");
}

// An IPv6 socket that connects to an IPv4 address is an IPv4 peer: its address is
// checked and written as IPv4, and its owner is found all the same.
TEST_F(ListenServiceTest, AV4MappedPeerIsCheckedAsItsIpv4Address) {
  Start({At("127.0.0.1")});
  const std::uint16_t port = proxy_->Port();
  EXPECT_EQ(Outcome("::ffff:127.0.0.1", port), "served");
  EXPECT_EQ(Outcome("::ffff:127.0.0.1", port, true), "refused");
  EXPECT_EQ(lines_.First(), RefusalLine("127.0.0.1", kUidDetails));

  Start({At("127.0.0.1")}, "127.0.0.1", "any");
  EXPECT_EQ(Outcome("::ffff:127.0.0.1", proxy_->Port(), true), "served");
  Start({At("127.0.0.1")}, "::1", "any");
  EXPECT_EQ(Outcome("::ffff:127.0.0.1", proxy_->Port(), true), "refused");
}

TEST_F(ListenServiceTest, ServesOnlyWhereItListens) {
  Start({At("127.0.0.2")}, "any", "any");
  const std::uint16_t port = proxy_->Port();
  EXPECT_EQ(Outcome("127.0.0.2", port), "served");
  EXPECT_EQ(Outcome("127.0.0.1", port),
            "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_EQ(Outcome("::1", port), "cannot connect to [::1]:" + std::to_string(port) +
                                      ": Connection refused");

  // Every listening socket is served, IPv4 and IPv6 side by side on one port.
  Start({At("[::1]"), At("127.0.0.1")}, "any", "any");
  ASSERT_EQ(proxy_->Ports().size(), 2u);
  EXPECT_EQ(Outcome("::1", proxy_->Ports()[0]), "served");
  EXPECT_EQ(Outcome("127.0.0.1", proxy_->Ports()[1]), "served");
  EXPECT_EQ(agent_.Requests().size(), 3u);
}

// An IPv6 socket takes IPv6 peers only, so both wildcards can be named on one port.
TEST_F(ListenServiceTest, BothWildcardsShareAPort) {
  Start({At("[::]")});
  const std::uint16_t port = proxy_->Port();
  Start({At("[::]", port), At("0.0.0.0", port)});
  EXPECT_EQ(Outcome("::1", port), "served");
  EXPECT_EQ(Outcome("127.0.0.1", port), "served");
}

TEST_F(ListenServiceTest, AnAddressThatCannotBeBoundFailsTheStartNamingIt) {
  Start({At("[::1]")});
  const std::string port = std::to_string(proxy_->Port());
  const struct {
    Endpoint where;
    std::string line;
  } cases[] = {
      {At("[::1]", proxy_->Port()),
       "Cannot listen on ORVANE_LISTEN address [::1]:" + port + ": Address already in use"},
      // 192.0.2.0/24 is kept for documentation: no host has it.
      {At("192.0.2.1", 4532),
       "Cannot listen on ORVANE_LISTEN address 192.0.2.1:4532: Cannot assign requested address"},
      {At("[2001:db8::1]", 4532),
       "Cannot listen on ORVANE_LISTEN address [2001:db8::1]:4532: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    ProxySettings settings;
    settings.listen = {At("127.0.0.1"), c.where};
    try {
      TOrvaneProxy proxy(0, std::move(settings));
      ADD_FAILURE() << "started on " << EndpointText(c.where);
    } catch (const StartError& error) {
      EXPECT_EQ(std::string(error.what()), c.line);
    }
  }
}

// ---- IPv6 addresses of this host other than ::1 ---------------------------------

// A namespace of the test's own, with IPv6 addresses on its loopback device.
class Ipv6HostTest : public ListenServiceTest {
 protected:
  void SetUp() override {
    if (!ns_.ok()) GTEST_SKIP() << ns_.failure();
    if (!ns_.Ip("addr add fd99::1/128 dev lo nodad")) GTEST_SKIP() << "no IPv6 in the namespace";
  }

  // "served" when the agent answered, "refused" when it closed without a byte.
  std::string OutcomeFrom(const char* from, const char* to, std::uint16_t port, bool as_nobody) {
    std::string outcome = "no connection";
    ns_.RunInside([&] {
      std::optional<testing::SocketOwnerScope> scope;
      if (as_nobody) scope.emplace(testing::kNobody);
      const UniqueFd fd = testing::ConnectLoopback(port, {.address = to, .from = from});
      scope.reset();
      if (!fd) return;
      const std::string frame = testing::Frame(1, "/");
      if (::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        return;
      }
      pollfd ready{fd.get(), POLLIN, 0};
      char byte;
      outcome = ::poll(&ready, 1, 5000) == 1 && ::recv(fd.get(), &byte, 1, 0) == 1 ? "served" : "refused";
    });
    return outcome;
  }

  testing::NetNamespace ns_;
};

TEST_F(Ipv6HostTest, TheRouteLookupAnswersForIpv6Addresses) {
  ASSERT_TRUE(ns_.Ip("route add local fd98::/64 dev lo"));
  std::unique_ptr<HostAddressLookup> lookup;
  ns_.RunInside([&] { lookup = std::make_unique<HostAddressLookup>(); });
  const struct {
    const char* peer;
    bool on_this_host;
  } cases[] = {
      {"[::1]", true},       {"[fd99::1]", true},   {"[fd98::5]", true},  // a local block
      {"[fd99::2]", false},  {"[2001:db8::9]", false},
  };
  for (const auto& c : cases) {
    bool answer = !c.on_this_host;
    ns_.RunInside([&] { answer = lookup->Route(At(c.peer).address) == PeerRoute::kThisHost; });
    EXPECT_EQ(answer, c.on_this_host) << c.peer;
  }
  ASSERT_TRUE(ns_.Ip("addr add fd99::2/128 dev lo nodad"));
  bool added = false;
  ns_.RunInside([&] { added = lookup->Route(At("[fd99::2]").address) == PeerRoute::kThisHost; });
  EXPECT_TRUE(added);
}

// A local user binding another IPv6 address of the host is still a local user.
TEST_F(Ipv6HostTest, APeerFromAnotherIpv6AddressOfTheHostHasItsOwnerChecked) {
  for (const char* allow : {"", "any", "fd99::/64"}) {
    ns_.RunInside([&] { Start({At("[fd99::1]")}, allow); });
    ASSERT_TRUE(ns_.Ip("addr add fd99::2/128 dev lo nodad"));
    EXPECT_EQ(OutcomeFrom("fd99::2", "fd99::1", proxy_->Port(), true), "refused") << allow;
    EXPECT_EQ(OutcomeFrom("fd99::2", "fd99::1", proxy_->Port(), false), "served") << allow;
    ASSERT_TRUE(ns_.Ip("addr del fd99::2/128 dev lo"));
    proxy_.reset();
  }
  EXPECT_EQ(lines_.First(), RefusalLine("fd99::2", kUidDetails));
}

// ---- orvanectl -H ----------------------------------------------------------------

struct CtlRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs orvanectl; a run still going after 20 s is killed.
CtlRun RunCtl(std::vector<std::string> args) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);
  std::string binary = ORVANECTL_BINARY;
  std::vector<char*> argv{binary.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::dup2(write_end.get(), STDOUT_FILENO);
    ::dup2(write_end.get(), STDERR_FILENO);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  write_end.reset();
  CtlRun run;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool killed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd ready{read_end.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TEST_F(ListenServiceTest, OrvanectlReachesAnIpv6Agent) {
  Start({At("[::1]")});
  const std::string port = std::to_string(proxy_->Port());
  agent_.Answer("");
  const std::vector<std::vector<std::string>> invocations = {
      {"-H", "::1", "-p", port, "rm", "/x"},
      {"-H", "[::1]:" + port, "rm", "/x"},
      {"--host=[::1]:" + port, "rm", "/x"},
      {"-H", "[::1]", "-p", port, "rm", "/x"},
      {"rm", "/x", "-H", "[::1]:" + port},
  };
  for (const auto& args : invocations) {
    const CtlRun run = RunCtl(args);
    EXPECT_EQ(run.status, 0) << args[1] << ": " << run.output;
    EXPECT_EQ(run.output, "") << args[1];
  }
  EXPECT_EQ(agent_.Requests().size(), invocations.size());

  // Brackets without their closing one, or with something else after them.
  for (const char* host : {"[::1", "[::1]4532", "[]", "[::1]:0"}) {
    const CtlRun run = RunCtl({"-H", host, "rm", "/x"});
    EXPECT_EQ(run.status, 64) << host << ": " << run.output;
  }
  EXPECT_EQ(agent_.Requests().size(), invocations.size());
}

}  // namespace
}  // namespace orvane
