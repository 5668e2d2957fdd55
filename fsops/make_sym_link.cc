// MakeSymLink (code 2): puts a symbolic link with content B in the place of
// whatever stands at A. The link is made under a temporary name beside A and
// renamed over A, so a failure never loses the entry at A; an empty directory at
// A is removed only once the new link exists. No temporary entry outlives a call.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fsops/handlers.h"
#include "fsops/sibling_name.h"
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

// Renames the link at temp over at. 0 or the errno to report.
int MoveOver(const std::string& temp, const SysPath& at) {
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (std::rename(temp.c_str(), at.c_str()) == 0) return 0;
    const int refused = errno;
    if (refused != EISDIR) return refused;
    // A directory stands at A: it may give way only while it is empty.
    if (::rmdir(at.c_str()) != 0) {
      const int kept = errno;
      // ENOENT/ENOTDIR: another request changed A meanwhile, so look again.
      // Otherwise the directory stays, as a direct symlink would have found it.
      if (kept != ENOENT && kept != ENOTDIR) return EEXIST;
    }
  }
  return EEXIST;
}

// 0 or the errno to report.
int PlaceLink(const SysPath& target, const SysPath& at) {
  if (!CanTakePlaceOf(at.str())) {
    // Nothing is removed first here, so a direct symlink loses nothing.
    return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : errno;
  }
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = SiblingTempName(at.str());
    if (::symlink(target.c_str(), temp.c_str()) == 0) break;
    const int failed = errno;
    if (failed != EEXIST || attempt + 1 == kNameAttempts) return failed;
  }
  const int moved = MoveOver(temp, at);
  if (moved != 0) ::unlink(temp.c_str());
  return moved;
}

}  // namespace

void MakeSymLink(std::string_view payload, std::string& reply) {
  reply.clear();
  const auto [first, second] = SplitArguments(payload);
  const SysPath at(first);
  const SysPath target(second);
  if (const int failed = PlaceLink(target, at); failed != 0) SetFailure(reply, kSymLinkFailed, failed);
}

}  // namespace orvane
