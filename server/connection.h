// One accepted socket with its input buffer, owned by its connection thread. Closing
// shuts it down at once (the descriptor goes with the Connection, so Interrupt stays
// safe from any thread); with a timeout, a connection without progress is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/byte_stream.h"
#include "base/unique_fd.h"

namespace orvane {

class Connection : public ByteStream {
 public:
  // A zero timeout waits as long as the peer does. Throws StreamError when the
  // socket cannot take the timeout.
  explicit Connection(UniqueFd fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // With part of a request buffered, polls without waiting and receives once if
  // readable; with none, waits in one receive, where the next read would block
  // anyway; with a whole request buffered, receives nothing, so a peer that streams
  // requests is held back by TCP flow control and the buffer never holds more than
  // the request being read plus one receive. True while the socket is open or
  // buffered bytes remain to be served. A receive that times out closes the
  // connection. Throws StreamError on an unexpected receive error.
  bool IsConnected();

  // Closes the socket if still open and discards buffered input.
  void CloseConnection();

  // Makes blocked reads and writes return; safe from any thread while the
  // Connection exists.
  void Interrupt();

  void ReadExact(std::size_t n, std::string& out) override;
  void WriteAll(std::string_view head, std::string_view body) override;

  // Bytes received but not yet read (for tests of the buffer's bound).
  std::size_t BufferedInput() const { return Buffered(); }

  static constexpr std::size_t kReceiveSize = 32768;
  static constexpr std::size_t kKeptCapacity = 64 * 1024;
  // Replies up to this size (header included) leave as one piece of a stack copy.
  static constexpr std::size_t kJoinedReply = 256;

 private:
  enum class Received { kBytes, kEnded, kNothing };
  // Receives once into the buffer; an ended or reset stream, or a receive that
  // timed out, closes the socket.
  Received ReceiveOnce();
  // With a timeout: waits until the socket can take more bytes; false when the
  // timeout passed first.
  bool WaitWritable() const;
  void MarkClosed();
  void CompactInput();
  bool HoldsCompleteRequest() const;
  std::size_t Buffered() const { return input_.size() - consumed_; }

  // Never reset before destruction: Interrupt may use it from another thread.
  const UniqueFd fd_;
  const std::chrono::milliseconds timeout_;
  bool open_ = true;
  // The receive area lives on the heap, taken at the first receive: on the thread's
  // stack it would lie below the part glibc keeps when a thread ends, so every new
  // connection thread would fault its page in again and every ending one would pay
  // a cross-CPU TLB flush to give it back.
  std::unique_ptr<char[]> area_;
  std::string input_;
  std::size_t consumed_ = 0;
};

}  // namespace orvane
