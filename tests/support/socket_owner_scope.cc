// setfsuid acts on the calling thread only, and going back to 0 gives root's file
// capabilities back, so the rest of the test is untouched.
#include "tests/support/socket_owner_scope.h"

#include <sys/fsuid.h>

#include <stdexcept>
#include <string>

namespace orvane::testing {

namespace {

// setfsuid reports the previous value and never an error; asking for an invalid uid
// (-1) changes nothing and tells the current one.
uid_t CurrentFsuid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

}  // namespace

SocketOwnerScope::SocketOwnerScope(uid_t owner)
    : saved_(static_cast<uid_t>(::setfsuid(owner))) {
  if (CurrentFsuid() != owner) {
    ::setfsuid(saved_);
    throw std::runtime_error("cannot make sockets as uid " + std::to_string(owner));
  }
}

SocketOwnerScope::~SocketOwnerScope() { ::setfsuid(saved_); }

}  // namespace orvane::testing
