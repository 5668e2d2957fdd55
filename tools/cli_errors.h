// Exit statuses of orvanectl and the error that means "bad usage". Scripts rely on
// the statuses: 1 only when the agent answered with a failure, 2 only when no
// usable answer came, 64 only for a command line the tool cannot act on.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::ctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoAnswer = 2;
inline constexpr int kExitUsage = 64;

// command is the subcommand whose usage to show, empty for the tool's.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::string command = {})
      : std::runtime_error(message), command_(std::move(command)) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

}  // namespace orvane::ctl
