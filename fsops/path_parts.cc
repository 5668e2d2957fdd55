// Separator search for NamePart, and the reported name.
#include "fsops/path_parts.h"

#include <string.h>

#include <algorithm>

namespace orvane {

// Every listed entry's name passes through here: two vectorized scans from the end
// (find_last_of with a set would call memchr once per byte of the path).
std::string_view NamePart(std::string_view path) {
  if (path.empty()) return path;
  std::size_t start = 0;
  for (const char separator : {'/', '\\'}) {
    if (const void* at = ::memrchr(path.data(), separator, path.size())) {
      start = std::max(start, static_cast<std::size_t>(static_cast<const char*>(at) - path.data()) + 1);
    }
  }
  return path.substr(start);
}

std::string_view ReportedName(std::string_view path) {
  const std::string_view name = NamePart(path);
  return name.substr(0, name.find('\0'));
}

}  // namespace orvane
