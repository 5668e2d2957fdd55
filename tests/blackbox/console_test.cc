// The real binary's wait on standard input where no operator is behind it the
// usual way: started in the background of an interactive shell, and fed input that
// never brings a line. In both it must keep serving, without spinning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/unique_fd.h"
#include "tests/support/pipe.h"

#include "tests/support/process_stat.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

// A session with a pseudo-terminal as its controlling terminal, as an interactive
// shell has: the session leader plays the shell and keeps the foreground; the
// service is started in a process group of its own, in the background
// (`orvane-proxy &`). The terminal has TOSTOP set, so a background write would stop
// the writer too. Every process is ended by its PID; every wait is bounded.
class BackgroundJob {
 public:
  // Needs a pseudo-terminal; has_terminal() tells whether one could be had.
  BackgroundJob() : master_(OpenPseudoTerminal()) {
    if (!master_) return;
    const std::string terminal = ::ptsname(master_.get());
    Pipe control = MakePipe();
    Pipe report = MakePipe();
    shell_ = ::fork();
    if (shell_ == 0) RunShell(terminal, control.read.get(), report.write.get());
    control.read.reset();
    report.write.reset();
    control_ = std::move(control.write);
    pollfd ready{report.read.get(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1 ||
        ::read(report.read.get(), &service_, sizeof service_) != sizeof service_) {
      service_ = -1;
    }
  }

  ~BackgroundJob() {
    if (service_ > 0 && !exited_) ::kill(service_, SIGKILL);
    if (shell_ > 0 && !exited_) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
  }

  bool has_terminal() const { return master_.valid(); }
  pid_t service() const { return service_; }

  // Reads what the service wrote on the terminal until `text` shows up.
  bool Shows(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (screen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{master_.get(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // What `fg` does: the service's group becomes the terminal's foreground.
  void BringToForeground() {
    const char fg = 'f';
    ASSERT_EQ(::write(control_.get(), &fg, 1), 1);
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The service's exit status as the shell saw it.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(shell_, &status, WNOHANG) != shell_) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    exited_ = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNotExited) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  static constexpr int kNotExited = 200;

  [[noreturn]] static void RunShell(const std::string& terminal, int control, int report) {
    ::setsid();
    const int tty = ::open(terminal.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(kNotExited);
    termios modes{};
    ::tcgetattr(tty, &modes);
    modes.c_lflag |= TOSTOP;
    ::tcsetattr(tty, TCSANOW, &modes);
    const pid_t service = ::fork();
    if (service == 0) {
      ::setpgid(0, 0);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(tty, fd);
      ::execl(ORVANE_PROXY_BINARY, ORVANE_PROXY_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(service, service);
    if (::write(report, &service, sizeof service) != sizeof service) ::_exit(kNotExited);
    char command;
    if (::read(control, &command, 1) != 1) {
      ::kill(service, SIGKILL);
      ::_exit(kNotExited);
    }
    ::tcsetpgrp(tty, service);
    int status = 0;
    ::waitpid(service, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kNotExited);
  }

  UniqueFd master_;
  UniqueFd control_;
  pid_t shell_ = -1;
  pid_t service_ = -1;
  bool exited_ = false;
  std::string screen_;
};

// True when a listing of a fresh directory over loopback comes back with its entry.
bool Serves() {
  TempDir dir;
  WriteFile(dir / "served", "");
  RawPeer peer(kPort);
  if (!peer.connected()) return false;
  peer.Send(Frame(1, dir / "*"));
  const auto reply = peer.ReadReply();
  return reply.has_value() && reply->find("served") != std::string::npos;
}

TEST(ConsoleBinary, ServesInTheBackgroundOfAnInteractiveShellAndALineReleasesItInTheForeground) {
  BackgroundJob job;
  if (!job.has_terminal()) GTEST_SKIP() << kNoPseudoTerminal;
  ASSERT_GT(job.service(), 0);
  ASSERT_TRUE(WaitListening(kPort));
  EXPECT_TRUE(job.Shows("Press enter to exit..."));
  std::this_thread::sleep_for(300ms);  // it has tried to read standard input by now
  EXPECT_NE(ProcessState(job.service()), 'T') << "stopped by its terminal";
  EXPECT_TRUE(Serves());
  EXPECT_NE(ProcessState(job.service()), 'T');

  job.BringToForeground();
  job.Type("\n");
  EXPECT_EQ(job.WaitExit(), 0);
}

TEST(ConsoleBinary, StandardInputThatNeverBringsALineIsLeftAloneAndServingGoesOn) {
  ProcessOptions options;
  options.stdin_file = "/dev/zero";
  ServiceProcess service(options);
  ASSERT_TRUE(WaitListening(kPort));
  std::this_thread::sleep_for(200ms);
  // A spin detector, not a speed test: reading /dev/zero for ever keeps a core busy.
  EXPECT_LT(CpuShare(service.pid(), 1500ms), 0.2);
  EXPECT_TRUE(Serves());
  EXPECT_FALSE(service.WaitExit(10ms).has_value());
}

}  // namespace
}  // namespace orvane::testing
