// How much of the host a connection benchmark may take: descriptors for this
// process (raised soft-to-hard first) and threads the system can still create.
#pragma once

#include <cstddef>

namespace orvane::bench {

// Raises the soft RLIMIT_NOFILE to the hard one; returns the soft limit in force.
std::size_t RaiseDescriptorLimit();

// Threads that can still be created system-wide: the lower of kernel.threads-max
// and kernel.pid_max, less the threads that exist now.
std::size_t ThreadRoom();

}  // namespace orvane::bench
