// The benchmarks' side of a connection: blocking loopback sockets with 5-second
// send/receive/connect timeouts, so no load loop can hang on a dead server, and a
// round trip that checks the reply byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::bench {

// The request every load loop sends: RemoveFile (code 6) on a path that is absent.
std::string RemoveFileRequest(std::string_view path);

// The reply it must get: "RemoveFile failed: 2" (ENOENT) with its 4-byte prefix.
std::string MissingFileReply();

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(std::uint16_t port);

// Sends request and reads exactly expected.size() bytes; true when they match.
bool RoundTrip(int fd, std::string_view request, std::string_view expected);

// Owns one descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace orvane::bench
