// The lock every run that starts the real binary on port 4532 holds:
// /tmp/orvane-port-4532.lock. When a surrounding `flock` already holds it (its
// descriptor is inherited), that hold is used as is; otherwise the file is opened and
// locked here, waiting at most the given time, and released by the destructor.
#pragma once

#include <chrono>

#include "base/unique_fd.h"

namespace orvane::bench {

class PortLock {
 public:
  explicit PortLock(std::chrono::seconds wait);

  bool held() const { return held_; }

 private:
  UniqueFd own_fd_;
  bool held_ = false;
};

}  // namespace orvane::bench
