// Temporary names for entries that are built aside in a directory and then renamed into
// place. A name holds the process id, the calling thread's id and 64 random bits drawn
// for the call, so no state is kept between calls; it starts with '.' so that ls and
// shell wildcards hide it (the agent's own listings show it like any other name).
#pragma once

#include <string>

namespace orvane {

// A fresh name (no directory part), to be used relative to the directory the entry
// is built in. Callers still treat EEXIST on creation as "pick another".
std::string SiblingTempName();

}  // namespace orvane
