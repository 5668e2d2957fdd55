// DirPart and NamePart: the split of a path that names a reported entry. Both '/'
// and '\' count as separators here (unlike the split of a listing payload into
// directory and pattern, which counts '/' only). Results view the argument.
#pragma once

#include <string_view>

namespace orvane {

// Up to and including the last '/' or '\', or empty when there is neither.
std::string_view DirPart(std::string_view path);

// What follows the last '/' or '\', or the whole path when there is neither;
// empty when the path ends in a separator.
std::string_view NamePart(std::string_view path);

}  // namespace orvane
