// The one loop over a directory's entries: a getdents64 read into the caller's area,
// each record handed to a visitor. Used by the listing and by the read-ahead alike.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace orvane {

// A read that comes back within this many bytes of its area's end was cut short by
// the area: a larger one would have taken more at once. (A shorter read says nothing
// about the end: network and FUSE file systems return a few kilobytes at a time.)
inline constexpr std::size_t kFullMargin = 2048;

inline bool ReadWasFull(ssize_t bytes, std::size_t area_size) {
  return static_cast<std::size_t>(bytes) + kFullMargin > area_size;
}

// One read of fd's next entries into area; visit(const dirent64&) for each record.
// Returns what getdents64 returned: 0 at the end, -1 on a failure (errno set).
template <typename Visit>
ssize_t ReadEntries(int fd, char* area, std::size_t area_size, Visit&& visit) {
  const ssize_t n = ::getdents64(fd, area, area_size);
  for (ssize_t at = 0; at < n;) {
    const auto* record = reinterpret_cast<const dirent64*>(area + at);
    at += record->d_reclen;
    visit(*record);
  }
  return n;
}

}  // namespace orvane
