// NamePart: the last part of a path that names a reported entry, and the name a
// listing reports for it. Both '/' and '\' count as separators here (unlike
// the split of a listing payload into directory and pattern, which counts '/'
// only). Results view the argument.
#pragma once

#include <string_view>

namespace orvane {

// What follows the last '/' or '\', or the whole path when there is neither;
// empty when the path ends in a separator.
std::string_view NamePart(std::string_view path);

// The name a listing reports for an examined path: NamePart cut at its first 0x00
// byte, if it holds one. The system sees the path only up to that byte, so the cut
// name is that of the entry it examined, and a reported name never holds the byte
// that ends a record field.
std::string_view ReportedName(std::string_view path);

}  // namespace orvane
