// Chain walk and share-prefix rule of CreateDir.
#include "fsops/create_dir_walk.h"

#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

// The walk's one copy of its path, taken over from the caller. A level is handed to the ops as a prefix of
// it with a 0x00 written just past its end, and that byte put back afterwards,
// so every level the walk looks at keeps its bytes.
class LevelBuffer {
 public:
  explicit LevelBuffer(std::string path) : bytes_(std::move(path)) {}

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

int WalkDirectoryChain(std::string path, DirectoryOps& ops) {
  // Every level the walk looks at is a prefix of path, so a level is its length:
  // the whole path (less one trailing '/'), then the prefixes that end just before
  // each '/' further left. The missing levels are those between the first level
  // found and the whole path, so the way back down finds them again from the '/'
  // that follow, with no list of them to hold.
  LevelBuffer levels(std::move(path));
  const std::string_view whole = levels.Whole();
  const std::size_t last = !whole.empty() && whole.back() == '/' ? whole.size() - 1 : whole.size();
  std::size_t outermost_missing = 0;  // 0: none missing
  for (std::size_t a = last; a > 0;) {
    const int looked = levels.At(a, [&](std::string_view here) { return ops.StatDirectory(here); });
    if (looked == 0) break;
    const std::size_t slash = whole.substr(0, a).rfind('/');
    // A level ending in '/' that is no directory: nothing above it can be made.
    // Its stat failed (a name with a trailing '/' that exists is a directory).
    if (slash != std::string_view::npos && slash + 1 == a) {
      return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
    }
    outermost_missing = a;
    a = slash == std::string_view::npos ? 0 : slash;
  }
  for (std::size_t a = outermost_missing; a > 0;) {
    const int made = levels.At(a, [&](std::string_view here) { return ops.MakeDirectory(here); });
    if (made != 0) return made;
    if (a == last) break;
    a = std::min(whole.find('/', a + 1), last);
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
