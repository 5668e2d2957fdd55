// Matching a request path to its root is done on path components as written; from
// there on the kernel resolves, beneath the root's open descriptor, so links, ".."
// and magic links are judged where they really lead.
#include "fsops/roots.h"

#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "fsops/handlers.h"
#include "base/start_error.h"

namespace orvane {

namespace {

// RESOLVE_BENEATH answers EAGAIN when a concurrent rename might have moved a ".."
// step; a few retries ride that out.
constexpr int kRaceRetries = 8;

std::string_view UpToNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) joined += '/';
    joined += parts[i];
  }
  return joined;
}

int RawOpenBeneath(int root_fd, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, relative, &how, sizeof how));
}

bool OnProcFs(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// ELOOP is both a link loop and a refused magic link. A magic link lives on procfs,
// so the path is walked prefix by prefix: reaching procfs means a magic link.
int ClassifyLoop(int root_fd, const std::string& relative) {
  const auto parts = Components(relative);
  for (std::size_t count = 1; count <= parts.size(); ++count) {
    const UniqueFd prefix(RawOpenBeneath(root_fd, Join(parts, count).c_str(), O_PATH));
    if (!prefix) return errno == ELOOP ? ELOOP : EACCES;
    if (OnProcFs(prefix.get())) return EACCES;
  }
  return ELOOP;
}

// Opens relative beneath root_fd. 0 or the errno to report.
int OpenBeneath(int root_fd, const std::string& relative, int flags, UniqueFd& out) {
  const char* name = relative.empty() ? "." : relative.c_str();
  for (int attempt = 0;; ++attempt) {
    const int fd = RawOpenBeneath(root_fd, name, flags);
    if (fd >= 0) {
      out.reset(fd);
      return 0;
    }
    const int failed = errno;
    if (failed == EAGAIN && attempt + 1 < kRaceRetries) continue;
    if (failed == EXDEV) return EACCES;  // the resolution would have left the root
    if (failed == ELOOP) return ClassifyLoop(root_fd, relative);
    return failed;
  }
}

// Whether the directory above describes is a proper ancestor of dir: the walk up
// through ".." ends where ".." is the directory itself (the top). A step that fails,
// or a walk deeper than any path can name, counts as meeting it.
bool LiesBelow(int dir, const struct stat& above) {
  struct stat here;
  if (::fstat(dir, &here) != 0) return true;
  UniqueFd up(::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int step = 0; step < PATH_MAX / 2; ++step) {
    struct stat parent;
    if (!up || ::fstat(up.get(), &parent) != 0) return true;
    if (parent.st_dev == above.st_dev && parent.st_ino == above.st_ino) return true;
    if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) return false;
    here = parent;
    up.reset(::openat(up.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return true;
}

// A link target naming an entry of the link's own directory.
bool IsPlainName(std::string_view target) {
  return !target.empty() && target != "." && target != ".." &&
         target.find('/') == std::string_view::npos && target.find('\0') == std::string_view::npos;
}

[[noreturn]] void Invalid(std::string_view entry) {
  throw StartError("Invalid ORVANE_ROOTS entry: " + std::string(entry));
}

}  // namespace

Roots Roots::Parse(std::string_view setting) {
  Roots parsed;
  if (setting.empty()) return parsed;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = setting.find(':', at);
    const std::string_view entry =
        setting.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (entry.empty() || entry.front() != '/' || entry.find('\0') != std::string_view::npos) {
      Invalid(entry);
    }
    const std::string written(entry);
    char real[PATH_MAX];
    if (::realpath(written.c_str(), real) == nullptr) Invalid(entry);
    Root root;
    root.fd.reset(::open(real, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!root.fd || ::fstat(root.fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) Invalid(entry);
    root.device = st.st_dev;
    root.inode = st.st_ino;
    for (auto part : Components(entry)) root.configured.emplace_back(part);
    for (auto part : Components(real)) root.real.emplace_back(part);
    parsed.roots_.push_back(std::move(root));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  // Confinement rests on openat2; without it the agent must not start unconfined.
  const UniqueFd probe(RawOpenBeneath(parsed.roots_.front().fd.get(), ".", O_PATH));
  if (!probe) {
    throw StartError("ORVANE_ROOTS needs openat2 with RESOLVE_BENEATH (Linux 5.6 or later)");
  }
  return parsed;
}

const Roots::Root* Roots::Match(std::string_view sys_path,
                                std::vector<std::string_view>& rest) const {
  if (sys_path.empty() || sys_path.front() != '/') return nullptr;
  const auto parts = Components(sys_path);
  const Root* best = nullptr;
  std::size_t best_length = 0;
  auto consider = [&](const Root& root, const std::vector<std::string>& spelling) {
    if (spelling.size() > parts.size()) return;
    for (std::size_t i = 0; i < spelling.size(); ++i) {
      if (parts[i] != spelling[i]) return;
    }
    // The outermost root that contains the path leaves it the most room.
    if (best == nullptr || spelling.size() < best_length) {
      best = &root;
      best_length = spelling.size();
    }
  };
  for (const Root& root : roots_) {
    consider(root, root.configured);
    consider(root, root.real);
  }
  if (best != nullptr) rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(best_length), parts.end());
  return best;
}

int Roots::Locate(std::string_view path, EntryPlace& place) const {
  const std::string_view sys = UpToNul(path);
  place = EntryPlace{};
  if (!Confined()) {
    place.name.assign(sys);
    return 0;
  }
  std::vector<std::string_view> rest;
  const Root* root = Match(sys, rest);
  if (root == nullptr) return EACCES;
  if (rest.empty()) {
    place.dir = root->fd.get();
    place.name.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict) on that
    place.is_root = true;
    return 0;
  }
  const std::string_view last = rest.back();
  if (last == "." || last == "..") {
    // The *at call below resolves this last step itself: make sure it stays beneath.
    UniqueFd named;
    if (const int failed = OpenBeneath(root->fd.get(), Join(rest, rest.size()), O_PATH, named)) {
      return failed;
    }
  }
  if (rest.size() == 1) {
    place.dir = root->fd.get();
  } else {
    const int failed =
        OpenBeneath(root->fd.get(), Join(rest, rest.size() - 1), O_PATH | O_DIRECTORY, place.held);
    if (failed != 0) return failed;
    place.dir = place.held.get();
  }
  place.name.assign(last);
  if (sys.back() == '/') {
    // The system follows such a last part wherever it leads: follow it here once,
    // beneath the root, and let Stat look only at what that reached.
    place.name += '/';
    place.followed = true;
    place.reach_failed =
        OpenBeneath(root->fd.get(), Join(rest, rest.size()) + '/', O_PATH, place.reached);
    if (place.reach_failed == EACCES) return EACCES;
  }
  struct stat st;
  place.is_root = place.Stat(st) == 0 && IsRoot(st);
  return 0;
}

int Roots::LocateChangeable(std::string_view path, EntryPlace& place) const {
  const int failed = Locate(path, place);
  if (failed != 0) return failed;
  return place.is_root ? EACCES : 0;
}

int Roots::LocateMovable(std::string_view path, EntryPlace& place) const {
  if (const int failed = LocateChangeable(path, place); failed != 0) return failed;
  struct stat st;
  if (!Confined() || place.Stat(st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  return HoldsRoot(st) ? EACCES : 0;
}

int Roots::Open(std::string_view path, int flags, UniqueFd& out) const {
  OpenedDir opened;
  const Root* root = nullptr;
  const int failed = OpenMatched(path, flags, opened, root);
  if (failed == 0) out = std::move(opened.fd);
  return failed;
}

int Roots::OpenListing(std::string_view path, OpenedDir& out, int flags) const {
  const Root* root = nullptr;
  if (const int failed = OpenMatched(path, flags, out, root); failed != 0) return failed;
  if (root == nullptr) return 0;
  struct stat st;
  out.at_root = out.relative.empty() || (::fstat(out.fd.get(), &st) == 0 &&
                                         st.st_dev == root->device && st.st_ino == root->inode);
  return 0;
}

int Roots::OpenMatched(std::string_view path, int flags, OpenedDir& out, const Root*& root) const {
  const std::string_view sys = UpToNul(path);
  out = OpenedDir{};
  if (!Confined()) {
    const std::string copy(sys);
    out.fd.reset(::open(copy.c_str(), flags | O_CLOEXEC));
    return out.fd ? 0 : errno;
  }
  std::vector<std::string_view> rest;
  root = Match(sys, rest);
  if (root == nullptr) return EACCES;
  out.root_fd = root->fd.get();
  out.relative = Join(rest, rest.size());
  if (!rest.empty() && sys.back() == '/') out.relative += '/';
  return OpenBeneath(out.root_fd, out.relative, flags, out.fd);
}

int Roots::FollowListed(const OpenedDir& dir, const char* name, std::string_view target,
                        struct stat& out) const {
  if (!Confined()) return ::fstatat(dir.fd.get(), name, &out, 0) == 0 ? 0 : errno;
  if (IsPlainName(target)) {
    // The most common link, to a sibling: it lies in the listed directory, which
    // is inside. Unless it is itself a link, one lstat there is the whole answer.
    const std::string sibling(target);
    if (::fstatat(dir.fd.get(), sibling.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(out.st_mode)) return 0;
  }
  UniqueFd reached;
  int failed = 0;
  if (!target.empty() && target.front() == '/') {
    failed = Open(target, O_PATH, reached);
  } else {
    std::string relative = dir.relative;
    if (!relative.empty() && relative.back() != '/') relative += '/';
    relative.append(target);
    failed = OpenBeneath(dir.root_fd, relative, O_PATH, reached);
  }
  if (failed != 0) return failed;
  return ::fstat(reached.get(), &out) == 0 ? 0 : errno;
}

const Roots& RootsOf(const HandlerContext& context) {
  static const Roots kUnconfined;  // immutable: no state is kept in it
  return context.roots != nullptr ? *context.roots : kUnconfined;
}

bool Roots::IsRoot(const struct stat& st) const {
  for (const Root& root : roots_) {
    if (root.device == st.st_dev && root.inode == st.st_ino) return true;
  }
  return false;
}

bool Roots::HoldsRoot(const struct stat& st) const {
  for (const Root& root : roots_) {
    if (LiesBelow(root.fd.get(), st)) return true;
  }
  return false;
}

int EntryPlace::Stat(struct stat& out) const {
  if (followed) {
    if (!reached) return reach_failed;
    return ::fstat(reached.get(), &out) == 0 ? 0 : errno;
  }
  return ::fstatat(dir, c_name(), &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace orvane
