// Failure replies of the mutating commands ("RemoveFile failed: 2") made readable:
// the error number at the end of the text is looked up and its meaning appended.
// Linux numbering, as the agent runs on Linux.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::client {

// What a client keeps of a failure text: a real one is a few dozen bytes, and an
// agent that sends megabytes gets its first 64 KiB shown, then how many were left
// out (OrvaneClient::CallShort).
inline constexpr std::size_t kFailureTextKept = std::size_t{64} << 10;

// " …(+N bytes)": the note that ends a text cut after its first bytes.
std::string LeftOutNote(std::size_t left_out);

// A failure text as the agent sent it and the LeftOutNote after it, if any.
struct CutText {
  std::string_view sent;
  std::string_view note;  // empty when nothing was left out
};
CutText SplitLeftOutNote(std::string_view text);

// The decimal number after the last ": " of a failure text, or nothing.
std::optional<int> FailureErrno(std::string_view reply);

// "RemoveFile failed: 2 (No such file or directory)"; a text without a number, or
// with one the system does not know, gets no meaning. The agent's text goes
// through TerminalText (client/shell_quoting.h): a control byte in it, such as an
// escape sequence or a newline, comes back escaped, never raw; a LeftOutNote
// stays outside the quotes.
std::string ExplainFailure(std::string_view reply);

}  // namespace orvane::client
