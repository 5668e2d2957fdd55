// Every accepted socket probes a silent peer: the server's end of a live connection
// (found among this process's descriptors) carries the keepalive options.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/socket_setup.h"
#include "tests/support/in_process_service.h"
#include "tests/support/raw_peer.h"
#include "tests/support/recording_agent.h"
#include "tests/support/dir_stream.h"

namespace orvane {
namespace {

int Option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

// The descriptor of this process whose peer is `peer_port` on loopback: the server's end.
int ServerEndOf(std::uint16_t peer_port) {
  for (const std::string& entry : testing::DirectoryNames("/proc/self/fd")) {
    char* end = nullptr;
    const long fd = std::strtol(entry.c_str(), &end, 10);
    if (end == entry.c_str() || *end != '\0') continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == peer_port) return static_cast<int>(fd);
  }
  return -1;
}

TEST(Keepalive, EveryAcceptedSocketProbesASilentPeer) {
  const testing::RecordingAgent agent("ran");
  testing::InProcessService service(testing::WithCommands(agent.Commands()));
  testing::RawPeer peer(service.port());
  ASSERT_TRUE(testing::AnswersWith(peer, "ran"));  // accepted and served
  const int fd = ServerEndOf(peer.LocalPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleS);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalS);
  EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveProbes);
  EXPECT_EQ(kKeepAliveIdleS + kKeepAliveProbes * kKeepAliveIntervalS, 600);
}

}  // namespace
}  // namespace orvane
