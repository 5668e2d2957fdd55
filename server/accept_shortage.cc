// Rate-limited lines about accepts that failed for want of resources.
#include "server/accept_shortage.h"

#include <cerrno>
#include <string>
#include <utility>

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
    : lines_(kInterval, std::move(sink), std::move(clock)) {}

void AcceptShortageLog::Report(int error) noexcept {
  try {
    const auto now = lines_.Now();
    if (!lines_.Open(now)) return;
    std::string line = "orvane-proxy: cannot accept connections: ";
    line.append(ShortageText(error)).append(" (errno ").append(std::to_string(error));
    line.append("); new connections wait in the queue");
    if (unwritten_ > 0) {
      line.append("; ").append(std::to_string(unwritten_)).append(" earlier such lines not written");
    }
    unwritten_ = lines_.Write(line, now) ? 0 : unwritten_ + 1;
  } catch (...) {
    // Out of memory for the line: the listener's pause matters, not the report.
  }
}

}  // namespace orvane
