// Lets a test running as root make sockets that belong to another user, without a
// second process: while a scope lives, the calling thread's file-system uid is that
// user, and the kernel records it as the owner of every socket the thread creates
// (what socket diagnostics report). Connecting and talking need no scope.
#pragma once

#include <sys/types.h>

namespace orvane::testing {

inline constexpr uid_t kNobody = 65534;

class SocketOwnerScope {
 public:
  // Throws std::runtime_error when the thread cannot take the uid.
  explicit SocketOwnerScope(uid_t owner);
  ~SocketOwnerScope();
  SocketOwnerScope(const SocketOwnerScope&) = delete;
  SocketOwnerScope& operator=(const SocketOwnerScope&) = delete;

 private:
  uid_t saved_;
};

}  // namespace orvane::testing
