// SetAge (code 5): both times of A (following links) set to the value of the time
// text B. A text the conversion rejects answers EINVAL and leaves A untouched, so
// a malformed request can never date a file back to 1970.
#include <utime.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "fsops/time_text.h"
#include "protocol/arguments.h"

namespace orvane {

void SetAge(std::string_view payload, std::string& reply) {
  reply.clear();
  const auto [first, second] = SplitArguments(payload);
  const auto seconds = ParseTimeText(second);
  if (!seconds) {
    SetFailure(reply, kSetAgeFailed, EINVAL);
    return;
  }
  const SysPath path(first);
  utimbuf times{};
  times.actime = static_cast<time_t>(*seconds);  // sign-extended where time_t is wider
  times.modtime = times.actime;
  if (::utime(path.c_str(), &times) != 0) SetFailure(reply, kSetAgeFailed, errno);
}

}  // namespace orvane
