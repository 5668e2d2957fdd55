/*
 * Runs the waiting_fs binary as a child process and keeps its mount up for as long as the object
 * lives. The constructor spawns the child, then polls until the mount shows, the child ends or
 * five seconds pass. What came of it stays in mounted_ and pid_, which the destructor reads to
 * decide what to undo. A failed start does not throw, so callers have to look at mounted().
 */
#include "tests/support/waiting_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::testing {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBinary = ORVANE_WAITING_FS;

// The root of a mount has its own device number, while ".." from it leads to the folder outside.
// Device 52 inside and 40 outside means the mount is up; equal numbers mean it is not there yet.
bool OnOtherDevice(const std::string& path) {
  struct stat inside, parent;
  return ::stat(path.c_str(), &inside) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         inside.st_dev != parent.st_dev;
}

// Waits up to `limit` for the child to end; true when it did.
bool Reaped(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // An error such as "no such child" also counts as ended, since there is nothing left to wait
    // for.
    if (::waitpid(pid, &status, WNOHANG) != 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

std::string WaitingFsUnavailable() {
  if (kBinary.empty()) return "waiting_fs was not built (libfuse3-dev missing)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be used here";
  if (::geteuid() != 0) return "waiting_fs mounts itself, which needs root";
  return "";
}

WaitingMount::WaitingMount(const std::string& source, const std::string& mountpoint,
                           std::chrono::microseconds delay, const std::string& hang,
                           const std::string& log, const std::string& peak)
    : mountpoint_(mountpoint) {
  std::vector<std::string> args = {std::string(kBinary), source, mountpoint, "--delay-us",
                                   std::to_string(delay.count())};
  if (!hang.empty()) {
    args.push_back("--hang");
    args.push_back(hang);
  }
  if (!log.empty()) {
    args.push_back("--log");
    args.push_back(log);
  }
  if (!peak.empty()) {
    args.push_back("--peak");
    args.push_back(peak);
  }
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must not change from here until the spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!(mounted_ = OnOtherDevice(mountpoint_)) && std::chrono::steady_clock::now() < deadline) {
    if (Reaped(pid_, 0ms)) {
      // The child is already reaped, so the destructor must not signal this PID.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

WaitingMount::~WaitingMount() {
  // Unmounting comes first, while the child still serves the mount.
  if (mounted_) ::umount2(mountpoint_.c_str(), MNT_DETACH);
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  if (Reaped(pid_, 1000ms)) return;
  // A thread of it never answers by design; nothing else ends it.
  ::kill(pid_, SIGKILL);
  Reaped(pid_, 5000ms);
}

}  // namespace orvane::testing
