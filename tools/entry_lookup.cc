// Entry look-ups through ListDir, which examines a path itself unless its last
// part holds '*' or '?': then it lists the matching names of the directory, and
// the exact name is picked out of them.
#include "tools/entry_lookup.h"

#include "client/commands.h"

namespace orvane::ctl {

namespace {

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<client::ListingRecord> LookUp(client::OrvaneClient& agent, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const bool pattern = name.find_first_of("*?") != std::string_view::npos;
  for (client::ListingRecord& record : client::ListDir(agent, path)) {
    if (!pattern || record.name == name) return std::move(record);
  }
  return std::nullopt;
}

std::string_view LastPart(std::string_view path) {
  path = WithoutTrailingSlashes(path);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ParentOf(std::string_view path) {
  path = WithoutTrailingSlashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  return slash == 0 ? "/" : WithoutTrailingSlashes(path.substr(0, slash));
}

}  // namespace orvane::ctl
