// Unique temporary names beside a path, for entries that are built aside and then
// renamed into place. A name is unique across threads (a counter) and processes
// (the pid and random bits), and starts with '.' so a plain listing skips it.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// path's directory part (up to and including its last '/', or nothing) followed
// by a fresh name. Callers still treat EEXIST on creation as "pick another".
std::string SiblingTempName(std::string_view path);

}  // namespace orvane
