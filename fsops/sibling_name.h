// Unique temporary names for entries that are built aside in a directory and then
// renamed into place. A name is unique across threads (a counter) and processes
// (the pid and random bits), and starts with '.' so a plain listing skips it.
#pragma once

#include <string>

namespace orvane {

// A fresh name (no directory part), to be used relative to the directory the entry
// is built in. Callers still treat EEXIST on creation as "pick another".
std::string SiblingTempName();

}  // namespace orvane
