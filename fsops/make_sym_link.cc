// MakeSymLink (code 2): puts a symbolic link with content B in the place of
// whatever stands at A. The link is made under a temporary name in A's directory
// and renamed over A, so a failure never loses the entry at A; an empty directory at
// A is removed only once the new link exists. No temporary entry outlives a call.
// All of that works relative to a descriptor of A's directory, so the temporary
// name never makes a path longer than A itself.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fsops/handlers.h"
#include "fsops/roots.h"
#include "fsops/sibling_name.h"
#include "fsops/sys_path.h"
#include "protocol/arguments.h"

namespace orvane {

namespace {

// A fresh name can collide only with a leftover of another process; a few tries do.
constexpr int kNameAttempts = 8;
// Each retry means another request replaced the directory at A meanwhile.
constexpr int kMoveAttempts = 4;

// False for an empty path, a path ending in '/', and a last component "." or "..":
// symlink can never succeed there and rename over them means something else.
bool CanTakePlaceOf(std::string_view at) {
  if (at.empty() || at.back() == '/') return false;
  const auto slash = at.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? at : at.substr(slash + 1);
  return name != "." && name != "..";
}

// False (errno set by open) when A's directory cannot be opened.
bool OpenPlace(const std::string& at, EntryPlace& place) {
  const auto slash = at.rfind('/');
  if (slash == std::string::npos) {
    place.name = at;
    return true;
  }
  const std::string dir = at.substr(0, slash + 1);
  place.held.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place.held) return false;
  place.dir = place.held.get();
  place.name = at.substr(slash + 1);
  return true;
}

// Renames the link at temp over A. 0 or the errno to report.
int MoveOver(const EntryPlace& place, const std::string& temp) {
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (::renameat(place.dir, temp.c_str(), place.dir, place.name.c_str()) == 0) return 0;
    const int refused = errno;
    if (refused != EISDIR) return refused;
    // A directory stands at A: it may give way only while it is empty.
    if (::unlinkat(place.dir, place.name.c_str(), AT_REMOVEDIR) != 0) {
      const int kept = errno;
      // ENOENT/ENOTDIR: another request changed A meanwhile, so look again.
      // Otherwise the directory stays, as a direct symlink would have found it.
      if (kept != ENOENT && kept != ENOTDIR) return EEXIST;
    }
  }
  return EEXIST;
}

// 0 or the errno to report.
// Makes the link under a temporary name in place's directory and moves it over A.
int LinkInPlace(const SysPath& target, const EntryPlace& place) {
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = SiblingTempName();
    if (::symlinkat(target.c_str(), place.dir, temp.c_str()) == 0) break;
    const int failed = errno;
    if (failed != EEXIST || attempt + 1 == kNameAttempts) return failed;
  }
  const int moved = MoveOver(place, temp);
  if (moved != 0) ::unlinkat(place.dir, temp.c_str(), 0);
  return moved;
}

// 0 or the errno to report.
int PlaceLink(const SysPath& target, const SysPath& at) {
  // Where the link cannot take A's place, where A is longer than the system takes
  // (working relative to A's directory must not make such a path work) or where
  // A's directory cannot be opened, a direct symlink answers. It removes nothing,
  // so it loses nothing, and it fails as a plain link at A would, in the system's
  // order of checks (an empty target before a missing directory).
  const auto direct = [&] { return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : errno; };
  EntryPlace place;
  if (!CanTakePlaceOf(at.str()) || at.str().size() >= PATH_MAX || !OpenPlace(at.str(), place)) {
    return direct();
  }
  return LinkInPlace(target, place);
}

// The same beneath the roots: A's directory is where resolving A led, and a root
// itself is never replaced.
int PlaceConfinedLink(const Roots& roots, const SysPath& target, std::string_view at) {
  EntryPlace place;
  if (const int failed = roots.LocateChangeable(at, place); failed != 0) return failed;
  if (!CanTakePlaceOf(SysPath(at).str())) {
    return ::symlinkat(target.c_str(), place.dir, place.c_name()) == 0 ? 0 : errno;
  }
  return LinkInPlace(target, place);
}

}  // namespace

Outcome MakeSymLink(const HandlerContext& context, std::string_view payload, ReplyBuffer&) {
  const auto [first, second] = SplitArguments(payload);
  const SysPath target(second);
  const Roots& roots = RootsOf(context);
  return roots.Confined() ? PlaceConfinedLink(roots, target, first)
                          : PlaceLink(target, SysPath(first));
}

}  // namespace orvane
