// Soft-to-hard lift of RLIMIT_NOFILE, with a fallback for an unlimited hard limit,
// which the kernel refuses as a soft value above fs.nr_open.
#include "app/open_files_limit.h"

#include <sys/resource.h>

#include <fstream>

namespace orvane {

namespace {

rlim_t SystemDescriptorCeiling() {
  std::ifstream nr_open("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (!(nr_open >> ceiling)) return 0;
  return ceiling;
}

}  // namespace

void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  const rlim_t old_soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0 || limit.rlim_max != RLIM_INFINITY) return;
  const rlim_t ceiling = SystemDescriptorCeiling();
  if (ceiling <= old_soft) return;
  limit.rlim_cur = ceiling;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace orvane
