// A blocking client for one agent connection. Connecting and every read are bounded
// by timeouts, so a dead or silent agent never hangs the caller: each failure to
// connect, send or read a whole reply throws ClientError and leaves the client
// unusable.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/client_error.h"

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
  ~OrvaneClient();
  OrvaneClient(const OrvaneClient&) = delete;
  OrvaneClient& operator=(const OrvaneClient&) = delete;

  // Sends one request and returns the text of its reply.
  std::string Call(std::int32_t code, std::string_view payload);

  // Lower level, for pipelining and tests: bytes out, one reply frame in. Sending
  // is bounded by the read timeout too, so an agent that stops reading cannot
  // block the caller.
  void SendBytes(std::string_view bytes);
  std::string ReadReply();

  int fd() const { return fd_; }

 private:
  void ReadFull(char* into, std::size_t n);

  int fd_ = -1;
  std::chrono::milliseconds read_timeout_;
};

}  // namespace orvane::client
