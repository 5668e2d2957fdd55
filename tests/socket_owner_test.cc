// The socket-owner lookup against connections the test makes itself on loopback:
// the owner of a peer socket still open in a process is found, and every case
// without one (no socket, a listener on the peer's address, a closed end) finds nothing.
#include "server/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "tests/support/socket_owner_scope.h"

namespace orvane {
namespace {

using testing::kNobody;
using testing::SocketOwnerScope;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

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

// A listener on 127.0.0.1 and one accepted connection to it, seen from the
// accepting side as the server sees its peers.
class SocketOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const sockaddr_in any_port = Loopback(0);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&any_port), sizeof any_port), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
  }

  // Connects `client` (made by the caller, so it chooses the owner) and accepts.
  void Connect(const Fd& client) {
    const sockaddr_in to = LocalAddress(listener_.get());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    accepted_ = std::make_unique<Fd>(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    ASSERT_GE(accepted_->get(), 0);
    peer_ = peer;
    local_ = LocalAddress(accepted_->get());
  }

  // Reads the accepted side to its end: the peer's FIN has arrived and been acknowledged.
  void ReadToEnd() {
    char byte;
    pollfd ready{accepted_->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    ASSERT_EQ(::recv(accepted_->get(), &byte, 1, 0), 0);
  }

  static Fd NewSocket() { return Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

  SocketOwnerLookup owners_;
  Fd listener_ = NewSocket();
  std::unique_ptr<Fd> accepted_;
  sockaddr_in peer_{};
  sockaddr_in local_{};
};

TEST_F(SocketOwnerTest, FindsTheOwnerOfALivePeerSocket) {
  Fd root_client = NewSocket();
  Connect(root_client);
  EXPECT_EQ(owners_.Find(peer_, local_), std::optional<uid_t>(0));

  Fd nobody_client = [] {
    SocketOwnerScope as_nobody(kNobody);
    return NewSocket();
  }();
  Connect(nobody_client);
  EXPECT_EQ(owners_.Find(peer_, local_), std::optional<uid_t>(kNobody));
}

TEST_F(SocketOwnerTest, FindsTheOwnerOfAPeerThatHalfClosed) {
  Fd nobody_client = [] {
    SocketOwnerScope as_nobody(kNobody);
    return NewSocket();
  }();
  Connect(nobody_client);
  ::shutdown(nobody_client.get(), SHUT_WR);  // still its process's socket
  ReadToEnd();
  EXPECT_EQ(owners_.Find(peer_, local_), std::optional<uid_t>(kNobody));
}

TEST_F(SocketOwnerTest, FindsNothingWithoutALivePeerSocket) {
  Fd client = NewSocket();
  Connect(client);
  // No socket at all on the peer's side of this pair.
  EXPECT_EQ(owners_.Find(Loopback(1), local_), std::nullopt);
  // The kernel's lookup falls back to a listener bound to the peer's address and
  // port; a listener is no peer socket.
  EXPECT_EQ(owners_.Find(LocalAddress(listener_.get()), Loopback(1)), std::nullopt);
}

TEST_F(SocketOwnerTest, OneLookupAnswersConnectionAfterConnection) {
  for (int i = 0; i < 40; ++i) {
    const bool as_nobody = i % 2 == 1;
    Fd client = [as_nobody] {
      if (!as_nobody) return NewSocket();
      SocketOwnerScope scope(kNobody);
      return NewSocket();
    }();
    Connect(client);
    EXPECT_EQ(owners_.Find(peer_, local_), std::optional<uid_t>(as_nobody ? kNobody : 0)) << i;
    EXPECT_EQ(owners_.Find(Loopback(1), local_), std::nullopt) << i;
  }
}

TEST_F(SocketOwnerTest, AClosedEndIsNotTakenForRoot) {
  Fd nobody_client = [] {
    SocketOwnerScope as_nobody(kNobody);
    return NewSocket();
  }();
  Connect(nobody_client);
  nobody_client.Close();
  ReadToEnd();
  // Closed by its process: what the kernel keeps of it (an orphan, soon a TIME_WAIT
  // remnant that reports uid 0 whoever made it) belongs to no process.
  EXPECT_EQ(owners_.Find(peer_, local_), std::nullopt);
  // Closed on both sides: TIME_WAIT for certain.
  accepted_->Close();
  EXPECT_EQ(owners_.Find(peer_, local_), std::nullopt);
}

}  // namespace
}  // namespace orvane
