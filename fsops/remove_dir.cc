// RemoveDir (code 3): rmdir on the payload as it stands; no normalisation, so a
// trailing '/' reaches the system unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "fsops/roots.h"

namespace orvane {

Outcome RemoveDir(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  EntryPlace place;
  int failed = RootsOf(context).LocateChangeable(payload, place);
  if (failed == 0 && ::unlinkat(place.dir, place.c_name(), AT_REMOVEDIR) != 0) failed = errno;
  return failed;
}

}  // namespace orvane
