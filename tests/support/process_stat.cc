// Reading /proc/<pid>/stat.
#include "tests/support/process_stat.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace orvane::testing {

namespace {

// The fields after the command name, which may itself hold blanks and ')'.
std::istringstream FieldsAfterName(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Searching from the end copes with names such as "a) b": "12 (a) b) S 1" leaves " S 1". An
  // unreadable file leaves no fields.
  const auto close = text.rfind(')');
  return std::istringstream(close == std::string::npos ? std::string() : text.substr(close + 1));
}

}  // namespace

char ProcessState(pid_t pid) {
  auto fields = FieldsAfterName(pid);
  char state = '?';
  fields >> state;
  return state;
}

std::chrono::milliseconds CpuTime(pid_t pid) {
  auto fields = FieldsAfterName(pid);
  std::string skip;
  // Fields count from 1 and the state is number 3, so eleven are skipped and the next two read are
  // 14 and 15, user and system time.
  for (int field = 3; field < 14; ++field) fields >> skip;  // state .. cmajflt
  long user = 0;
  long system = 0;
  fields >> user >> system;
  // Multiplying first keeps fractions of a second: at 100 ticks per second, 150 + 55 ticks give
  // 2050 ms.
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

double CpuShare(pid_t pid, std::chrono::milliseconds span) {
  const auto wall_start = std::chrono::steady_clock::now();
  const auto cpu_start = CpuTime(pid);
  std::this_thread::sleep_for(span);
  const auto cpu = CpuTime(pid) - cpu_start;
  // Measured instead of taken from span, since sleep_for may overrun.
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  return std::chrono::duration<double>(cpu) / std::chrono::duration<double>(wall);
}

}  // namespace orvane::testing
