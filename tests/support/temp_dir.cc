// Temporary test directories. Removal walks the tree by descriptor, relative to each
// directory it has opened, and never through a symbolic link: a test may lay a link to
// /, and a cleanup that followed it would change the host.
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/dir_stream.h"

namespace orvane::testing {

namespace {

// Opens the real directory `name` beneath `parent` for reading, first giving its owner
// full rights when a test took them away. A link, or anything that is no directory,
// gives an invalid descriptor, so nothing reached through a link is ever changed.
UniqueFd OpenDirForRemoval(int parent, const char* name) {
  constexpr int kDirFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd dir(::openat(parent, name, O_RDONLY | kDirFlags));
  if (!dir) {
    // No read right: reach the directory itself by O_PATH and change its mode there.
    UniqueFd path_only(::openat(parent, name, O_PATH | kDirFlags));
    if (!path_only) return UniqueFd();
    const std::string proc = "/proc/self/fd/" + std::to_string(path_only.get());
    if (::chmod(proc.c_str(), 0700) != 0) return UniqueFd();
    dir.reset(::openat(parent, name, O_RDONLY | kDirFlags));
    if (!dir) return UniqueFd();
  }
  ::fchmod(dir.get(), 0700);  // write and search rights, to remove what it holds
  return dir;
}

// One directory on the way down: its descriptor (dropped when the way down grows long,
// and taken back through ".." on the way up) and the subdirectories still to remove.
struct Level {
  UniqueFd fd;
  std::string name;  // beneath the level above
  std::vector<std::string> subdirs;
  std::size_t next = 0;
};

constexpr std::size_t kOpenLevels = 64;

// Opens `name` beneath `parent`, removes every entry in it that is no directory (a link
// included, as an entry of its own) and notes its subdirectories.
Level Enter(int parent, std::string name) {
  Level level{OpenDirForRemoval(parent, name.c_str()), std::move(name), {}, 0};
  if (!level.fd) return level;
  const DirStream stream = DirStreamOf(UniqueFd(::dup(level.fd.get())));
  if (!stream) return level;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat st;
    if (::fstatat(level.fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      level.subdirs.emplace_back(child);
    } else {
      ::unlinkat(level.fd.get(), entry->d_name, 0);
    }
  }
  return level;
}

// Removes the directory `root` with all it holds, depth first, holding at most
// kOpenLevels descriptors whatever the depth.
void RemoveTree(const std::string& root) {
  std::vector<Level> way;
  way.push_back(Enter(AT_FDCWD, root));
  if (!way.back().fd) return;
  while (!way.empty()) {
    Level& top = way.back();
    if (top.next < top.subdirs.size()) {
      Level child = Enter(top.fd.get(), top.subdirs[top.next++]);
      if (!child.fd) continue;
      way.push_back(std::move(child));
      if (way.size() > kOpenLevels) way[way.size() - kOpenLevels - 1].fd.reset();
      continue;
    }
    int parent = AT_FDCWD;
    if (way.size() >= 2) {
      Level& above = way[way.size() - 2];
      if (!above.fd) above.fd.reset(::openat(top.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      parent = above.fd.get();
    }
    ::unlinkat(parent, top.name.c_str(), AT_REMOVEDIR);
    way.pop_back();
  }
}

}  // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/orvane-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::operator/(std::string_view relative) const {
  std::string joined = path_;
  joined.push_back('/');
  joined.append(relative);
  return joined;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace orvane::testing
