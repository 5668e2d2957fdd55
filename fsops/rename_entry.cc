// RenameEntry (code 7): one rename(A, B). No copy fallback: a move across file
// systems answers EXDEV and leaves both sides as they were. With roots, both sides
// must lie beneath one (the same or different ones), neither may be a root, and
// what moves may hold no root (which would move with it).
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "protocol/arguments.h"

namespace orvane {

Outcome RenameEntry(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  const auto [first, second] = SplitArguments(payload);
  const Roots& roots = RootsOf(context);
  EntryPlace from;
  EntryPlace to;
  int failed = roots.LocateMovable(first, from);
  if (failed == 0) failed = roots.LocateChangeable(second, to);
  if (failed == 0 && ::renameat(from.dir, from.c_name(), to.dir, to.c_name()) != 0) failed = errno;
  return failed;
}

}  // namespace orvane
