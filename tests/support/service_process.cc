// Child-process control for black-box tests.
#include "tests/support/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/loopback.h"
#include "tests/support/pipe.h"

namespace orvane::testing {

// Both pipes and the journal text are made before the fork, so parent and child agree on them. The
// parent's copies of the child's ends go with `in` and `out` when the constructor returns, which
// lets ReadLines see end of file once the child is gone.
ServiceProcess::ServiceProcess(const ProcessOptions& options) {
  Pipe in = MakePipe();
  Pipe out = MakePipe();
  std::string journal_stream;
  // The value is device:inode of the output pipe. Device 14 and inode 9021 give "14:9021", which a
  // service can compare with fstat of its own standard output.
  if (options.stdout_is_journal) {
    struct stat st;
    if (::fstat(out.write.get(), &st) != 0) throw std::runtime_error("fstat failed");
    journal_stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A relative stdin_file is opened before the chdir below, so it is looked up from the test's
    // directory, while a relative binary is looked up from working_dir.
    const int input = options.stdin_file.empty()
                          ? in.read.get()
                          : ::open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    // Status 126 means the set-up failed and 127 that the exec did. _exit leaves the test's exit
    // handlers and buffered output alone in the forked copy.
    if (input < 0) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(out.write.get(), STDOUT_FILENO);
    // These calls change the child's copy of the environment only. JOURNAL_STREAM is set last, so
    // it wins over an entry in options.env.
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (!journal_stream.empty()) ::setenv("JOURNAL_STREAM", journal_stream.c_str(), 1);
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) ::_exit(126);
    ::execl(options.binary.c_str(), options.binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  stdin_ = std::move(in.write);
  stdout_ = std::move(out.read);
  if (options.stdin_at_eof || !options.stdin_file.empty()) CloseStdin();
}

ServiceProcess::~ServiceProcess() {
  // After a successful WaitExit the PID may belong to another process, so a reaped child is not
  // signalled.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

// Output gathers in pending_ and is never consumed, so `lines` counts from the child's start:
// after ReadLines(2), ReadLines(3) waits for one more line and returns all three.
std::string ServiceProcess::ReadLines(int lines, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::count(pending_.begin(), pending_.end(), '\n') < lines) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{stdout_.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(stdout_.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  return pending_;
}

void ServiceProcess::WriteStdin(std::string_view bytes) {
  // A short write counts as a failure too.
  if (::write(stdin_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("write to child failed");
  }
}

void ServiceProcess::CloseStdin() {
  stdin_.reset();
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    // The child is checked before the deadline, so even a zero timeout notices one that has
    // already ended.
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal gives nothing, just as a timeout does.
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

void ServiceProcess::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

bool WaitListening(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const UniqueFd probe = ConnectLoopback(port);
    if (probe) {
      // The probe stays open until the service has dealt with it, so that it is
      // served (and not refused for an owner already gone) and is no longer being
      // served when the test goes on.
      ::shutdown(probe.get(), SHUT_WR);
      // This wait has its own limit, so the call can last up to two seconds beyond `timeout`.
      pollfd ended{probe.get(), POLLIN, 0};
      ::poll(&ended, 1, 2000);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace orvane::testing
