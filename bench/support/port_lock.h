// The lock every run that starts the real binary on port 4532 holds:
// /tmp/orvane-port-4532.lock. When a surrounding `flock` already holds it (its
// descriptor is inherited), that hold is used as is; otherwise the file is opened and
// locked here, waiting at most the given time, and released by the destructor.
#pragma once

#include <chrono>

namespace orvane::bench {

class PortLock {
 public:
  explicit PortLock(std::chrono::seconds wait);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  bool held() const { return held_; }

 private:
  int own_fd_ = -1;
  bool held_ = false;
};

}  // namespace orvane::bench
