// Console output of the service and its standard-input wait. Each line leaves the
// moment it is complete, whatever standard output is, so a supervisor's journal
// keeps the start lines even when the service is stopped by a signal.
#pragma once

#include <string_view>

namespace orvane {

// Writes text and one LF to standard output in a single write.
void WriteLine(std::string_view text);

// Returns once a complete line has been read from standard input. At end of file,
// or when standard input is closed or unreadable, it never returns: the service
// serves on until a signal ends it.
void WaitForReleaseLine();

}  // namespace orvane
