// An inherited descriptor is found by comparing device and inode numbers with the
// lock file's; locking it again is then a no-op on the lock its holder already has.
#include "bench/support/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orvane::bench {

namespace {

// Lets runs that share the port take turns through an flock on one file. The constructor first
// looks for a hold inherited from a surrounding process, then falls back to its own descriptor and
// retries until the wait is over. The outcome is in held(), which a caller has to check.
constexpr const char* kLockPath = "/tmp/orvane-port-4532.lock";

bool InheritedHold() {
  struct stat lock_file;
  if (::stat(kLockPath, &lock_file) != 0) return false;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  const int listing_fd = ::dirfd(fds);
  bool held = false;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    struct stat open_file;
    // "." and ".." must be skipped by name, as atoi would turn them into 0, which is standard
    // input.
    if (entry->d_name[0] == '.' || fd == listing_fd || ::fstat(fd, &open_file) != 0) continue;
    if (open_file.st_dev == lock_file.st_dev && open_file.st_ino == lock_file.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held = true;
      break;
    }
  }
  ::closedir(fds);
  return held;
}

}  // namespace

PortLock::PortLock(std::chrono::seconds wait) {
  // This comes first because a lock belongs to the open file description: a fresh open would
  // compete with the inherited hold and wait in vain.
  if (InheritedHold()) {
    held_ = true;
    return;
  }
  own_fd_.reset(::open(kLockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!own_fd_) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (::flock(own_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    // Tested after an attempt, so even a wait of zero tries once.
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (!told) {
      std::printf("   waiting for %s (another run uses port 4532)\n", kLockPath);
      std::fflush(stdout);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  held_ = true;
}


}  // namespace orvane::bench
