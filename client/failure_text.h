// Failure replies of the mutating commands ("RemoveFile failed: 2") made readable:
// the error number at the end of the text is looked up and its meaning appended.
// Linux numbering, as the agent runs on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::client {

// The decimal number after the last ": " of a failure text, or nothing.
std::optional<int> FailureErrno(std::string_view reply);

// "RemoveFile failed: 2 (No such file or directory)"; a text without a number, or
// with one the system does not know, gets no meaning. The agent's text goes
// through TerminalText (client/shell_quoting.h): a control byte in it, such as an
// escape sequence or a newline, comes back escaped, never raw.
std::string ExplainFailure(std::string_view reply);

}  // namespace orvane::client
