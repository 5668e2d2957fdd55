// The real orvane-proxy binary as a child process with piped standard input and
// output, for black-box tests. The destructor kills the child by its PID if it is
// still running; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvane::testing {

using namespace std::chrono_literals;

// The port the binary always serves, and the two lines it prints at start.
inline constexpr std::uint16_t kPort = 4532;
inline const std::string kStartLines = "Orvane - Unix Proxy\nPress enter to exit...\n";

struct ProcessOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's own
  std::string binary = ORVANE_PROXY_BINARY;
  std::string working_dir;  // empty: the test's own
  bool stdin_at_eof = false;  // start with standard input already closed (at end of file)
  std::string stdin_file;     // when set, standard input is this file instead of a pipe
  bool stdout_is_journal = false;  // JOURNAL_STREAM names the standard output pipe
};

class ServiceProcess {
 public:
  explicit ServiceProcess(const ProcessOptions& options = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until it holds `lines` LF-ended lines or the wait ends.
  std::string ReadLines(int lines, std::chrono::milliseconds timeout = 5s);
  void WriteStdin(std::string_view bytes);
  void CloseStdin();
  // The exit status once the child has exited normally, or nothing.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 5s);
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
};

// Polls until something accepts connections on 127.0.0.1:port.
bool WaitListening(std::uint16_t port, std::chrono::milliseconds timeout = 5s);

}  // namespace orvane::testing
