// Standard-error lines, one at a time.
#include "server/error_writer.h"

#include "base/write_line.h"

namespace orvane {

void ErrorWriter::Write(std::string_view line) const {
  std::lock_guard hold(write_);
  WriteLine(fd_, line);
}

std::function<void(std::string_view)> ErrorWriter::Sink() const {
  return [this](std::string_view line) { Write(line); };
}

}  // namespace orvane
