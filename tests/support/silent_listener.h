// A loopback listener that never accepts: connections complete in the kernel and
// then hear nothing, which is how a hung agent looks to a client. Closing it
// leaves its port refusing connections.
#pragma once

#include <cstdint>

#include "tests/support/loopback.h"

namespace orvane::testing {

class SilentListener {
 public:
  SilentListener() : listener_(ListenLoopback()) {}  // on an ephemeral port of 127.0.0.1

  void Close() { listener_.fd.reset(); }
  std::uint16_t port() const { return listener_.port; }

 private:
  Listener listener_;
};

}  // namespace orvane::testing
