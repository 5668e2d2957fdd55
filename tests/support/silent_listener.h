// A loopback listener that never accepts: connections complete in the kernel and
// then hear nothing, which is how a hung agent looks to a client. Closing it
// leaves its port refusing connections.
#pragma once

#include <cstdint>

namespace orvane::testing {

class SilentListener {
 public:
  SilentListener();  // on an ephemeral port of 127.0.0.1
  ~SilentListener() { Close(); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  void Close();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvane::testing
