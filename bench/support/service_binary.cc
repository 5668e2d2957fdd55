// fork + exec with PR_SET_PDEATHSIG; readiness is a loopback connect that succeeds
// while the child is still running.
#include "bench/support/service_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/unique_fd.h"
#include "bench/support/lean_peer.h"

namespace orvane::bench {

namespace {

// Starts the service executable as a child with a controlled environment and waits until its port
// accepts a connection. The constructor checks that the port is free, forks, and then alternates
// between asking whether the child has exited and trying to connect. Problems are reported through
// failure_ and not by exceptions. The destructor kills and reaps whatever child pid_ still names.
constexpr auto kStartWait = std::chrono::seconds(10);

bool Answers(std::uint16_t port) { return ConnectLoopback(port).valid(); }

[[noreturn]] void ExecChild(const std::string& binary, const ServiceOptions& options, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Catches a parent that ended before prctl took effect, when no death signal would follow.
  if (::getppid() != parent) ::_exit(126);
  // Close-on-exec, so only its copies on 0 and 1 reach the service (exec runs no
  // destructor); when it is itself 0 or 1, that flag is cleared instead.
  const UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) ::_exit(126);
  // Standard error is left alone, so the service's messages there still reach the caller's.
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO}) {
    if (standard == null_fd.get()) {
      ::fcntl(standard, F_SETFD, 0);
    } else {
      ::dup2(null_fd.get(), standard);
    }
  }
  ::setenv("ORVANE_ALLOW", "127.0.0.1", 1);
  // Unset and not just skipped, because a value in the caller's own environment would otherwise
  // pass to the service.
  if (options.roots.empty()) {
    ::unsetenv("ORVANE_ROOTS");
  } else {
    ::setenv("ORVANE_ROOTS", options.roots.c_str(), 1);
  }
  if (options.port == ServiceBinary::kPort) {
    ::unsetenv("ORVANE_LISTEN");
  } else {
    ::setenv("ORVANE_LISTEN", ("127.0.0.1:" + std::to_string(options.port)).c_str(), 1);
  }
  ::setenv("ORVANE_READ_AHEAD", options.read_ahead ? "on" : "off", 1);
  ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace

ServiceBinary::ServiceBinary(const std::string& binary, const ServiceOptions& options) {
  const std::string port = std::to_string(options.port);
  // Must precede the fork: a server already on the port would answer the readiness probe below and
  // be taken for the child.
  if (Answers(options.port)) {
    failure_ = "something already answers on port " + port;
    return;
  }
  const pid_t parent = ::getpid();
  // Keeps buffered output from being copied into the child.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }
  if (pid_ == 0) ExecChild(binary, options, parent);
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped and its pid may be reused, so the destructor must not signal
      // it. In the message, 127 means that exec failed, 126 that the setup before it did, unless
      // the service itself used these codes; -1 stands for an end by signal.
      pid_ = -1;
      failure_ = "the service exited at start (status " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
      return;
    }
    if (Answers(options.port)) return;
    // On a timeout pid_ stays set, so the destructor still ends the slow child.
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = "the service did not listen on port " + port + " within 10 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServiceBinary::~ServiceBinary() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace orvane::bench
