// SetAge (code 5): both times of A (following links) set to the value of the time
// text B. A text the conversion rejects answers EINVAL and leaves A untouched, so
// a malformed request can never date a file back to 1970. With roots, A and every
// link it leads through must stay beneath its root; the times are then set on
// what that one resolution reached.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "fsops/sys_path.h"
#include "fsops/time_text.h"
#include "protocol/arguments.h"

namespace orvane {

namespace {

int SetTimes(const Roots& roots, std::string_view path, const timespec (&times)[2]) {
  if (!roots.Confined()) {
    const SysPath sys(path);
    return ::utimensat(AT_FDCWD, sys.c_str(), times, 0) == 0 ? 0 : errno;
  }
  UniqueFd reached;
  if (const int failed = roots.Open(path, O_PATH, reached); failed != 0) return failed;
  return ::utimensat(reached.get(), "", times, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

Outcome SetAge(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  const auto [first, second] = SplitArguments(payload);
  const auto seconds = ParseTimeText(second);
  if (!seconds) return EINVAL;
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(*seconds);  // sign-extended where time_t is wider
  times[1].tv_sec = times[0].tv_sec;
  return SetTimes(RootsOf(context), first, times);
}

}  // namespace orvane
