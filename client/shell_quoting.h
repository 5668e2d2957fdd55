// Names and link targets made safe for a terminal, quoted as GNU ls quotes them
// with --quoting-style=shell-escape: the text can be pasted back into a shell,
// and no byte of a name reaches the terminal as a control or breaks a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::client {

// A name that needs nothing comes back as it is; the empty name is ''. Otherwise
// it is put in single quotes, or in double quotes when a single quote is its only
// trouble ("it's"); control bytes, DEL, bytes that are not UTF-8, C1 controls,
// U+2028/U+2029 and noncharacters become $'\n' / $'\033'-style segments. The bytes
// are read as UTF-8 whatever the locale; any other valid UTF-8 passes unchanged.
std::string ShellEscape(std::string_view name);

// ShellEscape(name) appended to out, with no copy of the name on the way; and
// its size, for a caller that sizes out before appending.
void AppendShellEscape(std::string& out, std::string_view name);
std::size_t ShellEscapedSize(std::string_view name);

// A message holding bytes from the agent, for standard error: as it is when no byte
// of it needs an escape (quotes around plain words would only be noise), otherwise
// all of it as ShellEscape quotes a name, so nothing in it acts on the terminal or
// forges a line.
std::string TerminalText(std::string_view text);

}  // namespace orvane::client
