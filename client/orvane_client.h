// A blocking client for one agent connection, over IPv4 or IPv6: the host is an
// address (without brackets) or a name, whose addresses are tried in turn until one
// takes the connection. Connecting (each address) and every wait on the
// agent are bounded by timeouts, so a dead or silent agent never hangs the caller;
// resolving a host name (getaddrinfo) is not, and waits as the system's resolver
// does. A call that fails once bytes may have moved (timeout, short read, closed
// stream, bad frame) throws ClientError and closes the connection: a reply arriving
// late must never be taken as the answer to a later request. Every later call then
// throws ClientError without sending anything; there is no reconnecting, since the
// failed request may still be carried out by the agent: connect again with a new
// client to go on.
// A connection the agent closes or resets before any reply byte came throws
// ClosedUnanswered, so a caller can tell a refused client from a broken answer.
// Not thread-safe: one thread at a time uses a client, as one request at a time
// uses its connection.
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
