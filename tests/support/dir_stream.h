// DirStream: the one owner of a DIR* stream in tests, closed on every path; and the
// names of a directory as readdir gives them ("." and ".." included).
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::testing {

struct DirCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// A stream over the open directory fd; empty (and fd closed) when it cannot be made.
inline DirStream DirStreamOf(UniqueFd fd) {
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return {};
  (void)fd.release();  // the stream owns the descriptor from here; closedir closes it
  return DirStream(stream);
}

// Entry names in the order readdir yields them; empty when path cannot be opened.
inline std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  const DirStream stream(::opendir(path.c_str()));
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream.get())) names.emplace_back(entry->d_name);
  return names;
}

}  // namespace orvane::testing
