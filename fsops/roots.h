// Roots: the directory trees a confined agent may act in. Each root is opened once
// at start; a request path is then resolved beneath the one root it starts in with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), and the handlers act relative to
// the directory that resolution returned, so nothing swapped in meanwhile can lead
// outside. Without roots a path reaches the system as it stands (AT_FDCWD and the
// whole path), exactly as an unconfined agent always did.
// Every failure is an errno; a path outside every root answers EACCES.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace orvane {

// Where the entry a request path names stands: the directory holding it and the
// name to hand the *at calls. Unconfined: AT_FDCWD and the whole path.
struct EntryPlace {
  UniqueFd held;        // the holding directory, when resolution opened one
  int dir = AT_FDCWD;   // what the *at calls take
  std::string name;     // NUL-free; keeps a trailing '/' of the request path
  bool is_root = false; // the entry, as Stat sees it, is one of the roots themselves
  // Confined, a last part ending in '/': the system follows such a part, so it was
  // resolved beneath the root once, and Stat looks at what that reached (or answers
  // why it failed) rather than let the system follow it again.
  bool followed = false;
  UniqueFd reached;
  int reach_failed = 0;

  const char* c_name() const { return name.c_str(); }
  // lstat of the entry as the request path names it: 0 or an errno.
  int Stat(struct stat& out) const;
};

// A directory opened for listing, with what following a listed link needs.
struct OpenedDir {
  UniqueFd fd;
  int root_fd = -1;      // confined: the root it lies in
  std::string relative;  // confined: its path below that root ("" for the root)
  // Confined: it is that root itself, whose ".." lies outside; a listing reports
  // ".." there as the root itself, as "/.." is "/" in a chroot.
  bool at_root = false;
};

// Not changed after Parse: every connection thread reads the same Roots at once
// without a lock (each call opens descriptors of its own).
class Roots {
 public:
  static constexpr const char* kVariable = "ORVANE_ROOTS";

  Roots() = default;  // unconfined
  Roots(Roots&&) = default;
  Roots& operator=(Roots&&) = default;

  // A colon-separated list of absolute paths of existing directories; empty means
  // unconfined. Throws StartError "Invalid ORVANE_ROOTS entry: <entry>" for the
  // first entry that is relative, empty, missing or no directory, and a StartError
  // of its own when the kernel cannot resolve beneath a directory (openat2).
  static Roots Parse(std::string_view setting);

  bool Confined() const { return !roots_.empty(); }

  // Locates the entry path names without following a link in its last part.
  // A last part "." or ".." is checked to stay beneath the root before it is used.
  // A last part ending in '/' is resolved beneath the root (see EntryPlace): when
  // that would leave the root the answer is EACCES. Any other failure of it is left
  // to the command: a change acts on the entry itself, which the system does not
  // follow, and Stat answers that failure.
  int Locate(std::string_view path, EntryPlace& place) const;

  // Locate for a command that changes the entry: a root itself is refused (EACCES),
  // whatever the spelling, since a root is never removed, renamed or replaced.
  int LocateChangeable(std::string_view path, EntryPlace& place) const;

  // LocateChangeable for what a rename moves: a directory that holds a root at any
  // depth is refused too (EACCES), since moving it would move the root.
  int LocateMovable(std::string_view path, EntryPlace& place) const;

  // Opens what path names, following links all the way, with open flags (O_PATH,
  // O_DIRECTORY, ...; O_CLOEXEC is added). Unconfined: a plain open.
  int Open(std::string_view path, int flags, UniqueFd& out) const;

  // Opens a directory to list (open flags as for Open); see OpenedDir.
  int OpenListing(std::string_view path, OpenedDir& out, int flags = O_RDONLY | O_DIRECTORY) const;

  // Follows the listed link dir/name, whose content is target, with stat. Confined,
  // a relative target is followed only beneath the root the directory lies in and an
  // absolute one only beneath the root it names, so nothing outside is examined.
  // 0 or an errno.
  int FollowListed(const OpenedDir& dir, const char* name, std::string_view target,
                   struct stat& out) const;

  // Whether what st describes is a root itself (compared by device and inode).
  bool IsRoot(const struct stat& st) const;

 private:
  struct Root {
    std::vector<std::string> configured;  // path components as written
    std::vector<std::string> real;        // path components where it really is
    UniqueFd fd;                          // O_PATH directory
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The root a request path starts in and the components below it, or nullptr.
  const Root* Match(std::string_view sys_path, std::vector<std::string_view>& rest) const;
  // What Open and OpenListing share; root is set to the root the path starts in.
  int OpenMatched(std::string_view path, int flags, OpenedDir& out, const Root*& root) const;
  // Whether the directory st describes lies above a root: a walk up from each root
  // through ".." meets it. A walk that cannot be made counts as meeting it.
  bool HoldsRoot(const struct stat& st) const;

  std::vector<Root> roots_;
};

}  // namespace orvane
