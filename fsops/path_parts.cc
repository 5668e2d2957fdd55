// Separator search for NamePart, and the reported name.
#include "fsops/path_parts.h"

namespace orvane {

namespace {
constexpr std::string_view kSeparators = "/\\";
}  // namespace

std::string_view NamePart(std::string_view path) {
  const auto last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view ReportedName(std::string_view path) {
  const std::string_view name = NamePart(path);
  return name.substr(0, name.find('\0'));
}

}  // namespace orvane
