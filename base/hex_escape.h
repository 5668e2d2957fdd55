// The one hex escape of the project's text output: a byte as two lower-case hex digits,
// and the `\xNN` escape that record lines and diagnostics use to show raw bytes on one
// line. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Appends each byte as two lower-case hex digits ("0a").
void AppendHexBytes(std::string& out, std::string_view bytes);

// How many bytes one byte takes once escaped: 1 (printable ASCII as itself), 2 (\" and
// \\) or 4 (\xNN for control bytes, 0x7f and every byte above).
std::size_t EscapedSize(char c);

// Appends one byte escaped as EscapedSize says.
void AppendEscaped(std::string& out, char c);

}  // namespace orvane
