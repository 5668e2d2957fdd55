// CPU-bound child processes that load the host while a figure is measured beside
// them: each spins in a busy loop until it is killed by its PID (the destructor),
// its parent dies, or its own time limit passes, whichever comes first.
// The children run only async-signal-safe code, so they may be forked at any time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace orvane::bench {

class CpuHogs {
 public:
  CpuHogs(std::size_t count, std::chrono::seconds limit);
  ~CpuHogs();  // kills and reaps every child by its PID
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

  // How many children started.
  std::size_t running() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace orvane::bench
