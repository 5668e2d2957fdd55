// A server run in a child process of its own, so that its memory and threads can
// be read from /proc/<pid>/status apart from the load generator's. The child reports
// its port through a pipe and then only waits; it is killed by the destructor, dies
// with its parent, and ends by itself after 3 hours at the latest.
// Fork before the calling process starts any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace orvane::bench {

class ServerChild {
 public:
  // start runs in the child: it starts a server that lives on after the call and
  // returns its port (0 for a failure).
  explicit ServerChild(const std::function<std::uint16_t()>& start);
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  bool ok() const { return port_ != 0; }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

struct ProcessStatus {
  long rss_kib = -1;   // VmRSS
  long peak_kib = -1;  // VmHWM: the highest VmRSS since start or the last ResetPeakRss
  long threads = -1;   // Threads
};

ProcessStatus ReadStatus(pid_t pid);

// Sets the process's VmHWM back to its present VmRSS (/proc/<pid>/clear_refs), so
// the next peak belongs to what follows; false when that is refused.
bool ResetPeakRss(pid_t pid);

}  // namespace orvane::bench
