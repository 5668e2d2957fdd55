// RemoveFile (code 6): unlink on the payload as it stands. A symbolic link goes
// itself, never its target; a directory is refused by the system (EISDIR).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "fsops/roots.h"

namespace orvane {

Outcome RemoveFile(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  EntryPlace place;
  int failed = RootsOf(context).LocateChangeable(payload, place);
  if (failed == 0 && ::unlinkat(place.dir, place.c_name(), 0) != 0) failed = errno;
  return failed;
}

}  // namespace orvane
