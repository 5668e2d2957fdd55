// Rate-limited lines about accepts that failed for want of resources.
#include "server/accept_shortage.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "base/write_line.h"

namespace orvane {

namespace {

const char* ShortageText(int error) {
  switch (error) {
    case EMFILE:
      return "the process has reached its open-files limit";
    case ENFILE:
      return "the system has reached its open-files limit";
    default:
      return "out of memory";
  }
}

}  // namespace

bool IsAcceptShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

AcceptShortageLog::AcceptShortageLog(Sink sink, Clock clock)
    : sink_(sink ? std::move(sink) : Sink(std::bind_front(WriteLine, STDERR_FILENO))),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

void AcceptShortageLog::Report(int error) noexcept {
  try {
    const auto now = clock_();
    if (printed_any_ && now - last_line_ < kInterval) return;
    printed_any_ = true;
    last_line_ = now;
    std::string line = "orvane-proxy: cannot accept connections: ";
    line.append(ShortageText(error)).append(" (errno ").append(std::to_string(error));
    line.append("); new connections wait in the queue");
    sink_(line);
  } catch (...) {
    // Out of memory for the line: the listener's pause matters, not the report.
  }
}

}  // namespace orvane
