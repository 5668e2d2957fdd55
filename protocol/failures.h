// The failures that end a connection instead of becoming a reply text. They are
// caught in the connection loop (which closes the connection) and never shown.
#pragma once

#include <stdexcept>

namespace orvane {

// The stream ended, broke, or was already closed when a read or write needed it.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request the service refuses to answer: an unknown code, or a handler that
// has nothing sensible to reply (the empty path of CreateDir).
class RequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvane
