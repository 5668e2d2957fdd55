// The socket-owner lookup against connections the test makes itself on loopback:
// the owner of a peer socket still open in a process is found, and every case
// without one (no socket, a listener on the peer's address, a closed end) finds nothing.
#include "server/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>

#include "base/unique_fd.h"
#include "tests/support/loopback.h"
#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using testing::kNobody;
using testing::SocketOwnerScope;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr_in LocalAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// The owner when the socket is open in a process, else nothing.
std::optional<uid_t> Owner(const SocketFound& found) {
  return found.state == PeerSocket::kOpen ? found.owner : std::nullopt;
}

// A listener on 127.0.0.1 and one accepted connection to it, seen from the
// accepting side as the server sees its peers.
class SocketOwnerTest : public ::testing::Test {
 protected:
  // Connects a socket made by root or by nobody (the owner is fixed when the socket
  // is made) and accepts it; the caller keeps the connecting end.
  UniqueFd Connect(bool as_nobody = false) {
    UniqueFd client = [&] {
      if (!as_nobody) return testing::ConnectLoopback(listener_.port);
      SocketOwnerScope scope(kNobody);
      return testing::ConnectLoopback(listener_.port);
    }();
    EXPECT_TRUE(client.valid());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    accepted_.reset(
        ::accept4(listener_.fd.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted_.valid());
    peer_ = peer;
    local_ = LocalAddress(accepted_.get());
    return client;
  }

  // Reads the accepted side to its end: the peer's FIN has arrived and been acknowledged.
  void ReadToEnd() {
    char byte;
    pollfd ready{accepted_.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    ASSERT_EQ(::recv(accepted_.get(), &byte, 1, 0), 0);
  }

  SocketOwnerLookup owners_;
  testing::Listener listener_ = testing::ListenLoopback();
  UniqueFd accepted_;
  sockaddr_in peer_{};
  sockaddr_in local_{};
};

TEST_F(SocketOwnerTest, FindsTheOwnerOfALivePeerSocket) {
  const UniqueFd root_client = Connect();
  EXPECT_EQ(Owner(owners_.Find(peer_, local_)), std::optional<uid_t>(0));

  const UniqueFd nobody_client = Connect(/*as_nobody=*/true);
  EXPECT_EQ(Owner(owners_.Find(peer_, local_)), std::optional<uid_t>(kNobody));
}

TEST_F(SocketOwnerTest, FindsTheOwnerOfAPeerThatHalfClosed) {
  const UniqueFd nobody_client = Connect(/*as_nobody=*/true);
  ::shutdown(nobody_client.get(), SHUT_WR);  // still its process's socket
  ReadToEnd();
  EXPECT_EQ(Owner(owners_.Find(peer_, local_)), std::optional<uid_t>(kNobody));
}

TEST_F(SocketOwnerTest, FindsNothingWithoutALivePeerSocket) {
  const UniqueFd client = Connect();
  // No socket at all on the peer's side of this pair.
  EXPECT_EQ(owners_.Find(Loopback(1), local_).state, PeerSocket::kAbsent);
  // The kernel's lookup falls back to a listener bound to the peer's address and
  // port; a listener is no peer socket.
  EXPECT_EQ(owners_.Find(LocalAddress(listener_.fd.get()), Loopback(1)).state, PeerSocket::kAbsent);
}

TEST_F(SocketOwnerTest, OneLookupAnswersConnectionAfterConnection) {
  for (int i = 0; i < 40; ++i) {
    const bool as_nobody = i % 2 == 1;
    const UniqueFd client = Connect(as_nobody);
    EXPECT_EQ(Owner(owners_.Find(peer_, local_)), std::optional<uid_t>(as_nobody ? kNobody : 0)) << i;
    EXPECT_EQ(Owner(owners_.Find(Loopback(1), local_)), std::nullopt) << i;
  }
}

TEST_F(SocketOwnerTest, AClosedEndIsNotTakenForRoot) {
  UniqueFd nobody_client = Connect(/*as_nobody=*/true);
  nobody_client.reset();
  ReadToEnd();
  // Closed by its process: what the kernel keeps of it (an orphan, soon a TIME_WAIT
  // remnant that reports uid 0 whoever made it) belongs to no process, but it is
  // still a socket of this host.
  EXPECT_EQ(owners_.Find(peer_, local_).state, PeerSocket::kRemnant);
  // Closed on both sides: TIME_WAIT for certain.
  accepted_.reset();
  EXPECT_EQ(owners_.Find(peer_, local_).state, PeerSocket::kRemnant);
}

}  // namespace
}  // namespace orvane
