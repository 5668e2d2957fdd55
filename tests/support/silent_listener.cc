// Silent loopback listener for timeout tests.
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so bind picks a free one and getsockname reads it back into
  // `address`.
  socklen_t length = sizeof address;
  // The calls run in this order because each needs the one before it; any failure closes the
  // descriptor before the throw, as no destructor runs for a half-built object.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close();
    throw std::runtime_error("cannot set up the listener");
  }
  port_ = ntohs(address.sin_port);
}

void SilentListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace orvane::testing
