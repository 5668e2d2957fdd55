// Reads the kernel's thread ceilings from /proc; the load average file carries the
// number of scheduling entities that exist right now.
#include "bench/support/host_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace orvane::bench {

namespace {

// Turns kernel and process limits into two figures a benchmark can plan with: the descriptors this
// process may open and the threads the system can still take. A file that cannot be opened reads
// as -1, and ThreadRoom answers 0 when either of its sides is negative.
long ReadNumber(const char* path) {
  std::ifstream file(path);
  long value = -1;
  file >> value;
  return value;
}

// Four extractions leave the fourth field in place: "0.50 0.40 0.30 2/345 6789" stops at "2/345"
// and gives 345. An unreadable file leaves the field empty, so no slash is found.
long ExistingThreads() {
  std::ifstream file("/proc/loadavg");
  std::string field;
  for (int i = 0; i < 4 && file >> field; ++i) {
  }
  const auto slash = field.find('/');
  return slash == std::string::npos ? -1 : std::stol(field.substr(slash + 1));
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t ThreadRoom() {
  const long ceiling =
      std::min(ReadNumber("/proc/sys/kernel/threads-max"), ReadNumber("/proc/sys/kernel/pid_max"));
  const long existing = ExistingThreads();
  // Full or unreadable must end here, because a negative difference cast to std::size_t would
  // become a huge room.
  if (ceiling < 0 || existing < 0 || existing >= ceiling) return 0;
  return static_cast<std::size_t>(ceiling - existing);
}

}  // namespace orvane::bench
