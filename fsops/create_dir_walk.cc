// Chain walk and share-prefix rule of CreateDir.
#include "fsops/create_dir_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "protocol/arguments.h"

namespace orvane {

namespace {

class SystemOps final : public DirectoryOps {
 public:
  int StatDirectory(std::string_view path) override {
    const SysPath sys(path);
    struct stat st;
    if (::stat(sys.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : kNotDirectory;
  }

  int MakeDirectory(std::string_view path) override {
    const SysPath sys(path);
    return ::mkdir(sys.c_str(), 0777) == 0 ? 0 : errno;
  }
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

DirectoryOps& SystemDirectoryOps() {
  static SystemOps ops;
  return ops;
}

int WalkDirectoryChain(std::string_view path, DirectoryOps& ops) {
  // Every level the walk looks at is a prefix of path, so a level is its length.
  std::vector<std::size_t> missing;  // innermost first
  std::size_t level = path.size();
  for (;;) {
    std::size_t a = level;
    if (a > 0 && path[a - 1] == '/') --a;
    if (a == 0) break;
    const std::string_view here = path.substr(0, a);
    const int looked = ops.StatDirectory(here);
    if (looked == 0) break;
    const std::size_t slash = here.rfind('/');
    const std::size_t parent = slash == std::string_view::npos ? 0 : slash + 1;
    // A level ending in '/' that is no directory: nothing above it can be made.
    // Its stat failed (a name with a trailing '/' that exists is a directory).
    if (parent == a) return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
    missing.push_back(a);
    level = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const int made = ops.MakeDirectory(path.substr(0, *it));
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
  const int looked = ops.StatDirectory(*prefix);
  return looked == DirectoryOps::kNotDirectory ? ENOTDIR : looked;
}

}  // namespace orvane
