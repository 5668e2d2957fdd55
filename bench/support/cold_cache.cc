/*
 * Checks for and performs a kernel cache drop through one proc path, the permission test kept
 * apart from the drop itself.
 */
#include "bench/support/cold_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace orvane::bench {

namespace {

constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";

}  // namespace

bool CanDropCaches() { return ::access(kDropCaches, W_OK) == 0; }

bool DropCaches() {
  ::sync();
  const UniqueFd drop(::open(kDropCaches, O_WRONLY | O_CLOEXEC));
  // A failed open skips the write and yields false.
  return drop && ::write(drop.get(), "3", 1) == 1;
}

}  // namespace orvane::bench
