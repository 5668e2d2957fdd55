// The one error type of the client library: the agent could not be reached, a
// request could not be sent, or its reply was missing or malformed. The message
// says which, in words an operator can act on.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::client {

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The agent ended the connection before a single byte of any reply: what an
// agent does to a client it refuses.
class ClosedUnanswered : public ClientError {
 public:
  using ClientError::ClientError;
};

// No address of the host took the connection. error() is the error number of the
// last address tried, over_ipv6() whether that address was an IPv6 one.
class CannotConnect : public ClientError {
 public:
  CannotConnect(const std::string& message, int error, bool over_ipv6)
      : ClientError(message), error_(error), over_ipv6_(over_ipv6) {}
  int error() const { return error_; }
  bool over_ipv6() const { return over_ipv6_; }

 private:
  int error_;
  bool over_ipv6_;
};

// A reply arrived whole but does not have the shape its command promises.
class MalformedReply : public ClientError {
 public:
  using ClientError::ClientError;
};

}  // namespace orvane::client
