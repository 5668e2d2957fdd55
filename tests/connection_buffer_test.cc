// The connection's input buffer against a peer that pipelines requests faster than
// they are served: it must stay bounded (flow control holds the peer back), and
// every request must still come out whole and in order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "protocol/failures.h"
#include "protocol/frames.h"
#include "base/unique_fd.h"
#include "server/connection.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/raw_peer.h"

namespace orvane {
namespace {

class ConnectionBufferTest : public ::testing::Test {
 protected:
  ConnectionBufferTest() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    connection_ = std::make_unique<Connection>(UniqueFd(pair[0]));
    peer_.reset(pair[1]);
  }
  ~ConnectionBufferTest() override {
    if (writer_.joinable()) writer_.join();
  }

  // Sends the bytes from a thread of its own, then ends the stream.
  void Stream(std::string bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::string_view left = bytes;
      while (!left.empty()) {
        const ssize_t n = ::send(peer_.get(), left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      peer_.reset();
    });
  }

  struct Served {
    int requests = 0;
    std::size_t most_buffered = 0;
  };

  // Reads requests until the stream ends; request i must carry payload(i).
  template <typename Payload>
  Served ServeAll(Payload payload) {
    Served served;
    TCmd cmd;
    while (connection_->IsConnected()) {
      served.most_buffered = std::max(served.most_buffered, connection_->BufferedInput());
      ReadCmd(*connection_, cmd);
      EXPECT_EQ(cmd.Data, payload(served.requests)) << "request out of order";
      if (cmd.Data != payload(served.requests)) break;
      ++served.requests;
    }
    return served;
  }

  std::unique_ptr<Connection> connection_;
  UniqueFd peer_;
  std::thread writer_;
};

TEST_F(ConnectionBufferTest, PipelinedSmallRequestsKeepTheBufferBoundedAndInOrder) {
  constexpr int kRequests = 40'000;  // about 600 KB of requests
  std::string stream;
  for (int i = 0; i < kRequests; ++i) stream += testing::Frame(100, std::to_string(i));
  Stream(std::move(stream));

  // One receive beyond the request being read, at most.
  const std::size_t bound = Connection::kReceiveSize + kFrameHeaderSize + 5;
  const Served served = ServeAll([](int i) { return std::to_string(i); });
  EXPECT_EQ(served.requests, kRequests);  // the end of stream came after all of them
  EXPECT_LE(served.most_buffered, bound);
}

TEST_F(ConnectionBufferTest, RequestsLargerThanAReceiveAndEmptyOnesPassWholeInOrder) {
  // A frame larger than one receive spans several; a header with Len <= 0 is a
  // whole request on its own.
  const std::string big(3 * Connection::kReceiveSize + 7, 'q');
  std::string stream;
  for (int i = 0; i < 20; ++i) {
    stream += testing::Frame(100, std::to_string(i) + big) + testing::Header(100, -5);
  }
  Stream(std::move(stream));

  const Served served =
      ServeAll([&](int i) { return i % 2 == 0 ? std::to_string(i / 2) + big : std::string(); });
  EXPECT_EQ(served.requests, 40);
  EXPECT_LE(served.most_buffered, 2 * Connection::kReceiveSize);  // part of a request and one receive
}

// A frame that announces two gigabytes and ends after a few: the reading side
// allocates no more than its receive area and the bytes that came.
TEST_F(ConnectionBufferTest, HugeAnnouncedLengthReservesNothingAhead) {
  Stream(testing::Header(100, 2000000000) + "a few bytes");
  writer_.join();
  testing::MeasureAllocationsOnThisThread measure;
  TCmd cmd;
  EXPECT_THROW(ReadCmd(*connection_, cmd), StreamError);
  EXPECT_LT(measure.PeakBytes(), std::size_t{256 * 1024});
}

}  // namespace
}  // namespace orvane
