// StartError: a failure to start the service (a socket that cannot listen, a
// malformed setting). main prints its message as one console line and exits 1.
#pragma once

#include <stdexcept>

namespace orvane {

class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvane
