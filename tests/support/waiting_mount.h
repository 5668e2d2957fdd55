// A mount of bench/waiting_fs (a FUSE view of a source folder that waits before every
// metadata call, may never answer the opening of one directory, and may note the
// directories opened and the peaks of calls waiting at once) on a
// scratch folder, for tests and benchmarks. It runs as a child process; the destructor
// unmounts (lazily, so a call still blocked in it does not hold it up), then ends that
// child, and only it, by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace orvane::testing {

// Why no waiting_fs can be mounted here, or "" when one can.
std::string WaitingFsUnavailable();

class WaitingMount {
 public:
  WaitingMount(const std::string& source, const std::string& mountpoint, std::chrono::microseconds delay,
               const std::string& hang = "", const std::string& log = "", const std::string& peak = "");
  ~WaitingMount();
  WaitingMount(const WaitingMount&) = delete;
  WaitingMount& operator=(const WaitingMount&) = delete;

  bool mounted() const { return mounted_; }
  pid_t pid() const { return pid_; }

 private:
  std::string mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace orvane::testing
