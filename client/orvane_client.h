// OrvaneClient: one blocking connection to an agent, over IPv4 or IPv6, one thread
// at a time. Connecting and every wait are bounded by timeouts (name resolution is
// not); a failed call throws ClientError and leaves the client closed for good.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/client_error.h"
#include "base/unique_fd.h"

namespace orvane::client {

struct ClientOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 4532;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{30000};
};

// A call that fails once bytes may have moved (timeout, short read, closed stream, bad
// frame) closes the connection, so a late reply is never taken as the answer to a
// later request, and every later call throws without sending: the failed request
// may still run on the agent, so go on with a new client, not a reconnect. A
// connection closed or reset before any reply byte throws ClosedUnanswered, which
// tells a refused client from a broken answer. A host name's addresses are tried in
// turn until one takes the connection.
class OrvaneClient {
 public:
  explicit OrvaneClient(const ClientOptions& options);
  OrvaneClient(const OrvaneClient&) = delete;
  OrvaneClient& operator=(const OrvaneClient&) = delete;

  // Sends one request and returns the text of its reply. A payload too long for a
  // frame throws std::length_error before anything is sent, and leaves the
  // connection open.
  std::string Call(std::int32_t code, std::string_view payload);

  // As Call, for a reply that is a short text such as a failure text: only its
  // first `keep` bytes are kept (fewer when that would cut a UTF-8 sequence), the
  // rest is read and dropped, and " …(+N bytes)" ends the text for the N bytes
  // left out (LeftOutNote, client/failure_text.h). Memory stays near `keep`
  // whatever the agent sends.
  std::string CallShort(std::int32_t code, std::string_view payload, std::size_t keep);

  // Lower level, for pipelining and tests: bytes out, one reply frame in (of which
  // ReadReply keeps `keep` bytes, as CallShort does). Sending is bounded by the
  // read timeout too, so an agent that stops reading cannot block the caller. A
  // failure of either closes the connection, as for Call.
  void SendBytes(std::string_view bytes);
  std::string ReadReply(std::size_t keep = SIZE_MAX);

  // False once a failed call has closed the connection.
  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  // Connects fd_ to one address; the error number when that failed (fd_ closed), else 0.
  int Connect(const sockaddr_storage& address, std::chrono::milliseconds timeout);
  void SendAll(std::string_view bytes);
  std::string ReadFrame(std::size_t keep);
  void DropBytes(std::size_t n);
  void ReadFull(char* into, std::size_t n);
  void CheckOpen() const;
  void Close();

  // Ends the connection that the agent closed (error 0) or reset.
  [[noreturn]] void Dropped(const char* what, int error) const;

  UniqueFd fd_;
  std::chrono::milliseconds read_timeout_;
  bool heard_ = false;  // a byte of a reply has arrived
};

}  // namespace orvane::client
