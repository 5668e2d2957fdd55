// The one error type of the client library: the agent could not be reached, a
// request could not be sent, or its reply was missing or malformed. The message
// says which, in words an operator can act on.
#pragma once

#include <stdexcept>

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

// A reply arrived whole but does not have the shape its command promises.
class MalformedReply : public ClientError {
 public:
  using ClientError::ClientError;
};

}  // namespace orvane::client
