// The console of the service: its terminal settings and its standard-input wait.
// Console lines go out with WriteLine(STDOUT_FILENO, ...) (base/write_line.h):
// each leaves the moment it is complete, whatever standard output is, so a
// supervisor's journal keeps the start lines even when a signal stops the service.
#pragma once

#include <cstddef>

namespace orvane {

// Input read without a line feed after which standard input is no longer watched.
inline constexpr std::size_t kLongestReleaseLine = 64 * 1024;

// Ignores SIGTTIN and SIGTTOU, so that a service started in the background of an
// interactive shell (`orvane-proxy &`) is not stopped by its terminal the moment it
// reads standard input or writes a console line, and keeps serving.
void IgnoreTerminalStops();

// Returns once a complete line has been read from standard input. A terminal that
// refuses the read because the service is in the background is asked again every
// 250 ms, so a line typed once it is brought to the foreground releases it. At end
// of file, when standard input is closed or unreadable, or after 64 KiB without a
// line feed, it stops reading and never returns: the service serves on until a
// signal ends it.
void WaitForReleaseLine();

}  // namespace orvane
