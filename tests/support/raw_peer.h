// A test peer that speaks raw bytes to a service on 127.0.0.1, for frame-level
// cases the client library refuses to produce (truncated frames, half-close,
// pipelining). Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvane::testing {

using namespace std::chrono_literals;

class RawPeer {
 public:
  // `from`, when given, is the local address the peer's socket is bound to first;
  // `receive_buffer`, when non-zero, fixes the socket's receive buffer (SO_RCVBUF).
  explicit RawPeer(std::uint16_t port, const char* address = "127.0.0.1", const char* from = nullptr,
                   int receive_buffer = 0);
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return fd_.valid(); }
  // The port this peer's socket is bound to (0 when not connected).
  std::uint16_t LocalPort() const;
  void Send(std::string_view bytes);
  void ShutdownWrite();
  // Closes with a reset instead of a FIN.
  void Reset();

  // One reply frame's text, or nothing when the connection ended or the wait ran out.
  std::optional<std::string> ReadReply(std::chrono::milliseconds timeout = 5s);
  // Reads up to `most` bytes, whatever has come; 0 when the connection ended or
  // nothing came in time.
  std::size_t ReadSome(std::size_t most, std::chrono::milliseconds timeout = 5s);
  // True when the service closes the connection without sending any byte.
  bool ClosedWithoutReply(std::chrono::milliseconds timeout = 5s);

 private:
  bool ReadExact(char* into, std::size_t n, std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
};

// Sends a listing of "/" and tells whether the agent answered it with reply.
bool AnswersWith(RawPeer& peer, std::string_view reply);
// Sends a listing of "/" and tells whether the agent closed without sending a byte.
bool ClosesUnread(RawPeer& peer);

// A request frame with arbitrary Code and Len (Len may disagree with the payload).
std::string Frame(std::int32_t code, std::string_view payload);
std::string Header(std::int32_t code, std::int32_t length);

}  // namespace orvane::testing
