// CreateDir (code 4): share-prefix check, backslashes turned into '/', then the
// chain walk. The empty payload is refused (RequestRefused), which closes the
// connection without a reply. With roots, every stat and mkdir of the walk goes
// through them, so missing levels are made only beneath a root.
#include <algorithm>
#include <string>
#include <utility>

#include "fsops/create_dir_walk.h"
#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "protocol/failures.h"

namespace orvane {

Outcome CreateDir(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  const Roots& roots = RootsOf(context);
  ConfinedDirectoryOps confined(roots);
  DirectoryOps& ops = roots.Confined() ? static_cast<DirectoryOps&>(confined) : SystemDirectoryOps();
  if (const int refused = CheckSharePrefix(payload, ops); refused != 0) return refused;
  if (payload.empty()) throw RequestRefused("Cannot create empty directory");

  // The one copy of the payload this request holds: the walk works in it.
  std::string path(payload);
  std::replace(path.begin(), path.end(), '\\', '/');
  return WalkDirectoryChain(std::move(path), ops);
}

}  // namespace orvane
