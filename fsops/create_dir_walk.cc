// Chain walk and share-prefix rule of CreateDir.
#include "fsops/create_dir_walk.h"

#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fsops/roots.h"

namespace orvane {

namespace {

// The system refuses a path of PATH_MAX bytes or more (up to its first 0x00) with
// ENAMETOOLONG before it looks at anything. Saying so here spares a system call
// for each of the many too-long levels of a long payload. The scan is bounded, and
// the levels of one walk share their first bytes, so it stays in cache.
bool TooLongForTheSystem(std::string_view path) {
  return path.size() >= PATH_MAX && std::memchr(path.data(), '\0', PATH_MAX) == nullptr;
}

class SystemOps final : public DirectoryOps {
 public:
  // The walk terminates every path in place (see DirectoryOps).
  int StatDirectory(std::string_view path) override {
    if (TooLongForTheSystem(path)) return ENAMETOOLONG;
    struct stat st;
    if (::stat(path.data(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : kNotDirectory;
  }

  int MakeDirectory(std::string_view path) override {
    if (TooLongForTheSystem(path)) return ENAMETOOLONG;
    return ::mkdir(path.data(), 0777) == 0 ? 0 : errno;
  }
};

// The walk's one copy of its path. A level is handed to the ops as a prefix of
// it with a 0x00 written just past its end, and that byte put back afterwards,
// so every level the walk looks at keeps its bytes.
class LevelBuffer {
 public:
  explicit LevelBuffer(std::string_view path) : bytes_(path) {}

  std::string_view Whole() const { return bytes_; }

  template <typename Call>
  int At(std::size_t length, Call call) {
    const char kept = bytes_[length];  // bytes_[size()] is the string's own 0x00
    bytes_[length] = '\0';
    const int result = call(std::string_view(bytes_.data(), length));
    bytes_[length] = kept;
    return result;
  }

 private:
  std::string bytes_;
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

DirectoryOps& SystemDirectoryOps() {
  static SystemOps ops;
  return ops;
}

int ConfinedDirectoryOps::StatDirectory(std::string_view path) {
  if (TooLongForTheSystem(path)) return ENAMETOOLONG;
  UniqueFd reached;
  if (const int failed = roots_.Open(path, O_PATH, reached); failed != 0) return failed;
  struct stat st;
  if (::fstat(reached.get(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : kNotDirectory;
}

int ConfinedDirectoryOps::MakeDirectory(std::string_view path) {
  if (TooLongForTheSystem(path)) return ENAMETOOLONG;
  EntryPlace place;
  if (const int failed = roots_.Locate(path, place); failed != 0) return failed;
  if (::mkdirat(place.dir, place.c_name(), 0777) == 0) return 0;
  const int failed = errno;
  // The walk took this level for missing because following it led outside (a link
  // out of the root): say that, rather than that something stands there.
  UniqueFd reached;
  if (failed == EEXIST && roots_.Open(path, O_PATH, reached) == EACCES) return EACCES;
  return failed;
}

int WalkDirectoryChain(std::string_view path, DirectoryOps& ops) {
  // Every level the walk looks at is a prefix of path, so a level is its length.
  LevelBuffer levels(path);
  const std::string_view whole = levels.Whole();
  std::vector<std::size_t> missing;  // innermost first
  std::size_t level = whole.size();
  for (;;) {
    std::size_t a = level;
    if (a > 0 && whole[a - 1] == '/') --a;
    if (a == 0) break;
    const int looked = levels.At(a, [&](std::string_view here) { return ops.StatDirectory(here); });
    if (looked == 0) break;
    const std::size_t slash = whole.substr(0, a).rfind('/');
    const std::size_t parent = slash == std::string_view::npos ? 0 : slash + 1;
    // A level ending in '/' that is no directory: nothing above it can be made.
    // Its stat failed (a name with a trailing '/' that exists is a directory).
    if (parent == a) return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
    missing.push_back(a);
    level = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const int made = levels.At(*it, [&](std::string_view here) { return ops.MakeDirectory(here); });
    if (made != 0) return made;
  }
  return 0;
}

std::optional<std::string_view> SharePrefix(std::string_view payload) {
  if (payload.size() < 2 || !IsSeparator(payload[0]) || !IsSeparator(payload[1])) {
    return std::nullopt;
  }
  std::size_t end = 2;
  while (end < payload.size() && !IsSeparator(payload[end])) ++end;
  ++end;
  while (end < payload.size() && !IsSeparator(payload[end])) ++end;
  return payload.substr(0, end);  // substr clamps an end past the payload
}

int CheckSharePrefix(std::string_view payload, DirectoryOps& ops) {
  const auto prefix = SharePrefix(payload);
  if (!prefix) return 0;
  if (prefix->size() > 2 && prefix->starts_with("//")) return 0;
  const std::string terminated(*prefix);  // the ops take terminated paths only
  const int looked = ops.StatDirectory(terminated);
  return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
}

}  // namespace orvane
